#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

// Whether the desktop prefers a dark appearance, followed while the program runs. The first
// answer is a guess from the platform's palette (and GTK_THEME); where the desktop publishes its
// colour scheme (the freedesktop appearance setting, over the session bus) that value wins and
// every change of it is reported.
class SystemColorScheme : public QObject
{
    Q_OBJECT
public:
    // Watches the desktop's bus (desktop_bus::connection()) when one answers.
    SystemColorScheme();
    // Watches `bus`.
    explicit SystemColorScheme(QDBusConnection bus);

    bool prefersDark() const { return m_dark; }

    // The guess from the platform's own palette, taken once per process before the program's
    // palette replaces it.
    static bool initialGuess();

Q_SIGNALS:
    void changed(bool dark);

private Q_SLOTS:
    void _settingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    void _watch(QDBusConnection bus);
    void _apply(const QVariant &value);

    bool m_dark;
};
