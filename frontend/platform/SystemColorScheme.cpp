/*
 * Tracks whether the desktop prefers dark. It starts from a once-per-process guess built from
 * GTK_THEME and the palette. When the bus is connected, it subscribes to the portal's
 * SettingChanged signal and also sends an asynchronous Read for the appearance colour scheme. Both
 * paths feed _apply. That method unwraps the value, accepts only 1 or 2, and emits changed only
 * when the stored answer actually flips.
 */
#include "platform/SystemColorScheme.h"

#include "platform/DesktopBus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPalette>

namespace {
constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr auto kNamespace = "org.freedesktop.appearance";
constexpr auto kKey = "color-scheme";

// The setting arrives wrapped in one or two variants.
QVariant unwrap(QVariant v)
{
    // Each pass strips one QDBusVariant layer until a plain value remains, however deep the
    // nesting is.
    while (v.metaType() == QMetaType::fromType<QDBusVariant>())
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}
} // namespace

bool SystemColorScheme::initialGuess()
{
    // The static lambda runs on the first call only; later calls and later palette changes do not
    // recompute it.
    static const bool dark = [] {
        const QByteArray gtk = qgetenv("GTK_THEME").toLower();
        // The value is lowered first, so "Adwaita:dark" and "Adwaita-Dark" both count as dark.
        if (gtk.contains(":dark") || gtk.endsWith("-dark"))
            return true;
        // Lightness runs from 0 to 255; a window colour under 128 counts as dark.
        return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    }();
    return dark;
}

SystemColorScheme::SystemColorScheme() : SystemColorScheme(desktop_bus::connection()) {}

SystemColorScheme::SystemColorScheme(QDBusConnection bus) : m_dark(initialGuess())
{
    // Without a connected bus nothing is watched, and the guess stays for the whole run.
    if (bus.isConnected())
        _watch(bus);
}

void SystemColorScheme::_watch(QDBusConnection bus)
{
    const QString service = QString::fromLatin1(kPortalService);
    const QString path = QString::fromLatin1(kPortalPath);
    const QString iface = QString::fromLatin1(kSettingsInterface);
    // The subscription is made before the Read, so a change made while the Read is pending still
    // arrives.
    bus.connect(service, path, iface, QStringLiteral("SettingChanged"), this,
                SLOT(_settingChanged(QString, QString, QDBusVariant)));
    // Asked without waiting: start-up never stalls on a portal that is slow to start.
    QDBusMessage read = QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("Read"));
    read << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
    // The watcher is a child of this object; the handler below deletes it once the reply has been
    // handled.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (!reply.isError())
            _apply(reply.argumentAt(0));
        w->deleteLater();
    });
}

void SystemColorScheme::_settingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    // Other namespaces and keys on the same signal are ignored.
    if (ns == QLatin1String(kNamespace) && key == QLatin1String(kKey))
        _apply(value.variant());
}

// 1 prefers dark, 2 prefers light, 0 states no preference (the guess stands).
void SystemColorScheme::_apply(const QVariant &value)
{
    const QVariant v = unwrap(value);
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    // 0, any other number, or a value that is not a number leaves the answer unchanged; 2 means
    // light.
    if (!ok || (scheme != 1 && scheme != 2))
        return;
    const bool dark = scheme == 1;
    // Only a real flip is stored and signalled, so listeners never get a repeat.
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT changed(dark);
}
