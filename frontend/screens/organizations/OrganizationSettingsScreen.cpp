/*
 * Builds the workspace settings screen: a title, a tab bar and a stacked widget whose page at
 * index i belongs to tab i, matching the Tab enum. Every page starts as an empty placeholder; the
 * tab bar's currentChanged signal drives showTab, which creates the real tab the first time its
 * index is shown and puts it in the placeholder's slot. The organization and the two callbacks are
 * held so they can be handed to the General, Roles and Appearance tabs when those are created. Tab
 * styling is redone whenever the palette changes.
 */
#include "screens/organizations/OrganizationSettingsScreen.h"

#include <QEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "screens/organizations/AppearanceTab.h"
#include "screens/organizations/GeneralTab.h"
#include "screens/organizations/NotificationsTab.h"
#include "screens/organizations/RolesPermissionsTab.h"
#include "widgets/ScreenLayout.h"

OrganizationSettingsScreen::OrganizationSettingsScreen(Organization organization,
                                                       std::function<void()> onOrganizationChanged,
                                                       std::function<void()> onAppearanceChanged, QWidget *parent)
    : QWidget(parent)
    , m_organization(std::move(organization))
    , m_onOrganizationChanged(std::move(onOrganizationChanged))
    , m_onAppearanceChanged(std::move(onAppearanceChanged))
{
    setObjectName(QStringLiteral("OrganizationSettingsScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 0);
    outer->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Workspace Settings"));
    title->setProperty("textStyle", QStringLiteral("headlineMedium"));
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    outer->addWidget(title);

    m_tabs = new QTabBar;
    m_tabs->setObjectName(QStringLiteral("SettingsTabs"));
    m_tabs->setAccessibleName(QStringLiteral("Workspace Settings"));
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setDrawBase(false);
    m_tabs->setDocumentMode(true);
    // "&&": a tab's text reads "&" as a mnemonic marker.
    for (const char *name : {"General", "Roles && Permissions", "Notifications", "Appearance"})
        m_tabs->addTab(QString::fromLatin1(name));
    outer->addWidget(m_tabs, 0, Qt::AlignLeft);
    outer->addWidget(screen_layout::divider());
    outer->setSpacing(0);

    m_pages = new QStackedWidget;
    // One placeholder per tab, so stack index i is tab i in the order added above, which must
    // match the Tab enum.
    for (int i = 0; i < m_tabs->count(); ++i)
        m_pages->addWidget(new QWidget);   // placeholders until a tab is first shown
    outer->addWidget(m_pages, 1);

    // Connected only after the tabs exist, so the General page is created by the direct showTab
    // call below rather than by a signal.
    connect(m_tabs, &QTabBar::currentChanged, this, &OrganizationSettingsScreen::showTab);
    applyTheme();
    showTab(General);
}

void OrganizationSettingsScreen::selectTab(Tab tab)
{
    // Emits currentChanged, and so runs showTab, only when the index actually changes.
    m_tabs->setCurrentIndex(tab);
}

OrganizationSettingsScreen::Tab OrganizationSettingsScreen::currentTab() const
{
    return static_cast<Tab>(m_tabs->currentIndex());
}

void OrganizationSettingsScreen::showTab(int index)
{
    QWidget *page = nullptr;
    // Each case builds its tab only once; later visits leave page null and just switch the stack.
    switch (index) {
    case General:
        if (!m_general)
            page = m_general = new GeneralTab(m_organization, m_onOrganizationChanged);
        break;
    case RolesPermissions:
        if (!m_roles)
            page = m_roles = new RolesPermissionsTab(m_organization.id);
        break;
    case Notifications:
        if (!m_notifications)
            page = m_notifications = new NotificationsTab;
        break;
    case Appearance:
        if (!m_appearance)
            page = m_appearance = new AppearanceTab(m_onAppearanceChanged);
        break;
    default:
        // An index outside the enum, such as -1 from an emptied tab bar, changes nothing.
        return;
    }
    if (page) {
        QWidget *placeholder = m_pages->widget(index);
        // After this insert the placeholder sits at index + 1; removing it puts every later page
        // back at its own index, so stack positions keep matching the enum.
        m_pages->insertWidget(index, page);
        m_pages->removeWidget(placeholder);
        // removeWidget does not delete the widget, so the placeholder is freed here.
        placeholder->deleteLater();
    }
    m_pages->setCurrentIndex(index);
}

void OrganizationSettingsScreen::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    // %2 is used twice, for the selected tab's text and its 2px underline; unselected tabs keep a
    // transparent underline of the same width.
    m_tabs->setStyleSheet(
        QStringLiteral("QTabBar::tab { background: transparent; border: none; border-bottom: 2px solid transparent;"
                       " padding: 10px 16px; margin-right: 4px; color: %1; font-size: 14px; font-weight: 500; }"
                       "QTabBar::tab:selected { color: %2; border-bottom: 2px solid %2; font-weight: 600; }"
                       "QTabBar::tab:hover:!selected { color: %3; }")
            .arg(t.bodyMedium.color.name(), t.primary.name(), t.onSurface.name()));
}

void OrganizationSettingsScreen::changeEvent(QEvent *event)
{
    // Rebuilds the style sheet so tab colours follow a theme switch; the base handler still runs
    // afterwards.
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}
