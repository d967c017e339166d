/*
 * Converts between section enum values and strings: a name lookup for deep links and a display
 * title for each section.
 */
#include "widgets/NavSection.h"

#include <QHash>

NavSection navSectionFromName(const QString &name)
{
    // Built once on the first call. Names and enumerators differ in one place: "settings" gives
    // orgSettings. The table has no name for orgProfile or editProfile.
    static const QHash<QString, NavSection> table = {
        {QStringLiteral("dashboard"), NavSection::dashboard},
        {QStringLiteral("chat"), NavSection::chat},
        {QStringLiteral("projects"), NavSection::projects},
        {QStringLiteral("issues"), NavSection::issues},
        {QStringLiteral("kanban"), NavSection::kanban},
        {QStringLiteral("attendance"), NavSection::attendance},
        {QStringLiteral("payments"), NavSection::payments},
        {QStringLiteral("notifications"), NavSection::notifications},
        {QStringLiteral("activity"), NavSection::activity},
        {QStringLiteral("analytics"), NavSection::analytics},
        {QStringLiteral("integrations"), NavSection::integrations},
        {QStringLiteral("members"), NavSection::members},
        {QStringLiteral("settings"), NavSection::orgSettings},
        {QStringLiteral("profile"), NavSection::profile},
    };
    // The lookup is exact and case-sensitive, so "Chat" gives the dashboard.
    return table.value(name, NavSection::dashboard);
}

QString navSectionTitle(NavSection section)
{
    // Every enumerator has a case. The empty string after the switch is reached only by a value
    // outside the enum, such as one cast from an integer.
    switch (section) {
    case NavSection::dashboard: return QStringLiteral("Dashboard");
    case NavSection::chat: return QStringLiteral("Chat");
    case NavSection::projects: return QStringLiteral("Projects");
    case NavSection::issues: return QStringLiteral("Issues");
    // Titles may differ from the names: kanban is titled Kanban Board and activity is titled
    // Activity Feed.
    case NavSection::kanban: return QStringLiteral("Kanban Board");
    case NavSection::attendance: return QStringLiteral("Attendance");
    case NavSection::payments: return QStringLiteral("Payments");
    case NavSection::notifications: return QStringLiteral("Notifications");
    case NavSection::activity: return QStringLiteral("Activity Feed");
    case NavSection::analytics: return QStringLiteral("Analytics");
    case NavSection::integrations: return QStringLiteral("Integrations");
    case NavSection::members: return QStringLiteral("Members");
    case NavSection::orgSettings: return QStringLiteral("Settings");
    case NavSection::orgProfile: return QStringLiteral("Organization Profile");
    case NavSection::profile: return QStringLiteral("Profile");
    case NavSection::editProfile: return QStringLiteral("Edit Profile");
    }
    return {};
}
