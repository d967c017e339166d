#pragma once

#include <QColor>
#include <QLabel>
#include <optional>

// A small rounded square (or circle) holding a Material icon or a letter in one colour on a tint of
// that colour. Without a colour it follows the theme's primary colour. text() is the letter, empty
// for an icon tile.
class TintedTile : public QLabel
{
    Q_OBJECT
public:
    static TintedTile *icon(const QString &iconName, std::optional<QColor> color, int size, int radius,
                            qreal tintAlpha = 0.1, QWidget *parent = nullptr);
    static TintedTile *letter(const QString &letter, std::optional<QColor> color, int size, int radius,
                              qreal tintAlpha = 0.1, QWidget *parent = nullptr);

    // The upper-cased first character of `name`, "?" when it is empty.
    static QString initialOf(const QString &name);

    QString iconName() const { return m_iconName; }
    QColor color() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TintedTile(QString iconName, const QString &letter, std::optional<QColor> color, int size, int radius,
               qreal tintAlpha, QWidget *parent);

    QString m_iconName;
    std::optional<QColor> m_color;
    int m_radius;
    qreal m_tintAlpha;
};
