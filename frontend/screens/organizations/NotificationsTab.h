#pragma once

#include <QList>
#include <QWidget>

class SettingRow;

// The "Notifications" tab of the workspace settings: eight on/off choices of which events should
// notify the user and how, kept on this machine in the preference store (the same for every
// workspace). It only records the choices; nothing else reads them.
class NotificationsTab : public QWidget
{
    Q_OBJECT
public:
    struct Preference
    {
        const char *name;   // the key is "notif_pref_" + name
        bool defaultValue;
        const char *title;
        const char *explanation;
    };
    static const QList<Preference> &preferences();
    static QString keyOf(const Preference &p);

    explicit NotificationsTab(QWidget *parent = nullptr);

    void _loadPreferences();
    void _save(const QString &name, bool value);

    bool isLoaded() const { return m_loaded; }
    bool value(const QString &name) const;
    SettingRow *row(const QString &name) const;

private:
    void build();

    QList<bool> m_values;
    QList<SettingRow *> m_rows;
    bool m_loaded = false;
};
