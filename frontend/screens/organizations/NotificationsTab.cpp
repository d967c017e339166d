/*
 * Shows eight on/off notification preferences in two cards and writes each change straight to the
 * platform preference store. The static preferences() table fixes the order: m_values and m_rows
 * are filled in that order, so index i in either list means table entry i. The constructor puts up
 * a spinner, then _loadPreferences reads every value and calls build, which swaps the spinner for
 * the cards. Each row's callback goes through _save, which updates both the cached value and the
 * store.
 */
#include "screens/organizations/NotificationsTab.h"

#include <QVBoxLayout>

#include "platform/Platform.h"
#include "screens/organizations/SettingsCard.h"
#include "screens/profile/ProfileLayout.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/SettingRow.h"

namespace {
constexpr int kMaxWidth = 640;
// Entries at indices 0 to 5 of preferences() go into the "Notification Types" card and indices 6
// and 7 into "Desktop & Sound"; adding an entry before index 6 moves a row between cards unless
// this count changes too.
constexpr int kTypeCount = 6;   // the first six are the kinds of event; the rest the delivery
} // namespace

const QList<NotificationsTab::Preference> &NotificationsTab::preferences()
{
    // A function-local static, built once on first call, so every caller sees the same list in the
    // same order that m_values and m_rows rely on.
    static const QList<Preference> list = {
        {"issue_assigned", true, "Issue Assigned", "Get notified when an issue is assigned to you."},
        {"issue_updated", true, "Issue Updated", "Status or priority changes on issues you follow."},
        {"issue_commented", true, "Comments", "New comments on issues you created or are assigned to."},
        {"mentions", true, "Mentions", "When someone @mentions you in a comment or description."},
        {"project_created", true, "Project Created", "New projects added to the workspace."},
        {"member_invited", true, "Member Invited", "New members joining the workspace."},
        {"desktop_notifications", false, "Desktop Notifications",
         "Show system notifications even when the app is in the background."},
        {"sound", true, "Sound", "Play a sound when a notification arrives."},
    };
    return list;
}

QString NotificationsTab::keyOf(const Preference &p)
{
    // For example the entry named "sound" is stored under "notif_pref_sound".
    return QStringLiteral("notif_pref_") + QString::fromLatin1(p.name);
}

NotificationsTab::NotificationsTab(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NotificationsTab"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AdaptiveProgressIndicator, 0, Qt::AlignCenter);
    _loadPreferences();
}

void NotificationsTab::_loadPreferences()
{
    PreferenceStore *store = Platform::preferences();
    m_values.clear();
    for (const Preference &p : preferences())
        m_values << store->value(keyOf(p), p.defaultValue).toBool();
    m_loaded = true;
    build();
}

void NotificationsTab::build()
{
    // The spinner gives way to the two cards.
    while (QLayoutItem *item = layout()->takeAt(0)) {
        // Hidden at once so it disappears now, even though the delete itself is deferred.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The old rows lived in the widgets just removed; clearing here keeps row() from returning
    // them.
    m_rows.clear();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(20);
    QVBoxLayout *types = nullptr;
    column->addWidget(settings_card::card(QStringLiteral("Notification Types"),
                                          QStringLiteral("Choose which events trigger notifications."), &types));
    QVBoxLayout *delivery = nullptr;
    column->addWidget(settings_card::card(QStringLiteral("Desktop & Sound"),
                                          QStringLiteral("Control how notifications are delivered on this device."), &delivery));
    column->addStretch();
    const QList<Preference> &prefs = preferences();
    for (int i = 0; i < prefs.size(); ++i) {
        const QString name = QString::fromLatin1(prefs[i].name);
        // The callback captures the name rather than the index, and _save looks the index up
        // again.
        auto *row = new SettingRow(QString::fromLatin1(prefs[i].title), QString::fromLatin1(prefs[i].explanation), m_values[i],
                                   [this, name](bool on) { _save(name, on); });
        // row() finds a row by this property.
        row->setProperty("preference", name);
        (i < kTypeCount ? types : delivery)->addWidget(row);
        m_rows << row;
    }
    layout()->addWidget(profile_layout::centredScrollColumn(content, kMaxWidth));
}

void NotificationsTab::_save(const QString &name, bool value)
{
    const QList<Preference> &prefs = preferences();
    for (int i = 0; i < prefs.size(); ++i) {
        if (name == QLatin1String(prefs[i].name)) {
            // Keeps value() in step with the store without a reload.
            m_values[i] = value;
            Platform::preferences()->setValue(keyOf(prefs[i]), value);
        }
    }
}

bool NotificationsTab::value(const QString &name) const
{
    const QList<Preference> &prefs = preferences();
    // QList::value yields false if m_values is shorter than the table, as before loading; a name
    // not in the table falls through to false below.
    for (int i = 0; i < prefs.size(); ++i)
        if (name == QLatin1String(prefs[i].name))
            return m_values.value(i);
    return false;
}

SettingRow *NotificationsTab::row(const QString &name) const
{
    for (SettingRow *r : m_rows)
        if (r->property("preference").toString() == name)
            return r;
    return nullptr;
}
