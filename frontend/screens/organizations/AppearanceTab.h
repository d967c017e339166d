#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>
#include <functional>

class SettingRow;

// One of the three theme choices: an icon over its label in a rounded box; the chosen one has a
// two-unit primary border, a light primary tint and its icon and label in the primary colour.
class ThemeChoice : public QAbstractButton
{
    Q_OBJECT
public:
    ThemeChoice(const QString &value, const QString &iconName, const QString &label, QWidget *parent = nullptr);

    QString value() const { return m_value; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_value;
    QString m_iconName;
};

// The "Appearance" tab: the user's own theme mode and display switches, kept in AppSettings. It
// keeps no copy: it shows the current values and follows every change of the settings.
class AppearanceTab : public QWidget
{
    Q_OBJECT
public:
    explicit AppearanceTab(std::function<void()> onAppearanceChanged, QWidget *parent = nullptr);

    void chooseTheme(const QString &value);
    const QList<ThemeChoice *> &themeChoices() const { return m_choices; }
    SettingRow *compactRow() const { return m_compact; }
    SettingRow *avatarsRow() const { return m_avatars; }
    SettingRow *animationsRow() const { return m_animations; }

private:
    void refresh();

    std::function<void()> m_onAppearanceChanged;
    QList<ThemeChoice *> m_choices;
    SettingRow *m_compact;
    SettingRow *m_avatars;
    SettingRow *m_animations;
};
