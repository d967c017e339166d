#pragma once

#include <QWidget>
#include <functional>

class ToggleSwitch;

// One preference: its title (medium weight), a small grey explanation under it and a switch at the
// right. The switch is named by the title and described by the explanation.
class SettingRow : public QWidget
{
    Q_OBJECT
public:
    SettingRow(const QString &title, const QString &explanation, bool value, std::function<void(bool)> onChanged,
               QWidget *parent = nullptr);

    ToggleSwitch *toggle() const { return m_switch; }
    // Shows `value` without reporting a change.
    void setValue(bool value);

private:
    ToggleSwitch *m_switch;
};
