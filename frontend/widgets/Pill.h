#pragma once

#include <QColor>
#include <QLabel>
#include <functional>

// A small fully rounded label: the text in one colour on a fill. The colours are asked for at paint
// time, so pills that follow the theme change with it.
class Pill : public QLabel
{
    Q_OBJECT
public:
    using Colors = std::function<std::pair<QColor, QColor>()>;   // text, fill

    Pill(const QString &text, Colors colors, QWidget *parent = nullptr);

    QColor textColor() const { return m_colors().first; }
    QColor fillColor() const { return m_colors().second; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Colors m_colors;
};
