#pragma once

#include <QString>

// The shell's sections, in sidebar order.
enum class NavSection {
    dashboard,
    chat,
    projects,
    issues,
    kanban,
    attendance,
    payments,
    notifications,
    activity,
    analytics,
    integrations,
    members,
    orgSettings,
    orgProfile,
    profile,
    editProfile,
};

// The section a deep-link name opens; any name not in the table gives the dashboard.
NavSection navSectionFromName(const QString &name);
QString navSectionTitle(NavSection section);
