#pragma once

#include <QList>
#include <QMap>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>

#include "models/Organization.h"
#include "widgets/NavSection.h"

class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SidebarNavItem;

// The shell's left column: header with the collapse toggle and the workspace switcher, the
// navigation list in groups, and the profile entry at the foot. It holds no state of its own: the
// shell hands it everything in `setModel` and reacts to its signals.
class AppSidebar : public QWidget
{
    Q_OBJECT
public:
    struct Model
    {
        NavSection currentSection = NavSection::dashboard;
        std::optional<Organization> currentOrganization;
        QList<Organization> organizations;
        bool collapsed = false;
        qint64 unreadCount = 0;
    };

    static constexpr auto createWorkspaceId = "__create__";
    static int widthFor(bool collapsed, bool compact);
    // The first character of the name in upper case, "?" for an empty name.
    static QString initialOf(const QString &name);

    explicit AppSidebar(QWidget *parent = nullptr);

    void setModel(const Model &model);
    const Model &model() const { return m_model; }

    SidebarNavItem *item(NavSection section) const { return m_items.value(section); }
    QToolButton *workspaceSwitcher() const { return m_switcher; }
    QMenu *workspaceMenu() const { return m_menu; }
    QToolButton *collapseToggle() const { return m_toggle; }
    int targetWidth() const { return m_targetWidth; }

Q_SIGNALS:
    void sectionSelected(NavSection section);
    void organizationChosen(const Organization &organization);
    void toggleCollapse();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildHeader(QVBoxLayout *outer);
    SidebarNavItem *addItem(QVBoxLayout *list, NavSection section, const char *outline, const char *filled, const char *label);
    void addGroup(QVBoxLayout *list, const char *title);
    void applySettings(bool animated);
    void updateHeader();
    void rebuildMenu();
    void elideSwitcherName();
    void applyTheme();

    Model m_model;
    bool m_hasModel = false;
    QMap<NavSection, SidebarNavItem *> m_items;
    QList<QLabel *> m_groupLabels;
    QList<QVBoxLayout *> m_lists;
    QToolButton *m_toggle = nullptr;
    QLabel *m_brand = nullptr;
    QToolButton *m_switcher = nullptr;
    QLabel *m_switcherInitial = nullptr;
    QLabel *m_switcherName = nullptr;
    QLabel *m_switcherChevron = nullptr;
    QMenu *m_menu = nullptr;
    QList<QWidget *> m_dividers;
    QScrollArea *m_scroll = nullptr;
    int m_targetWidth = 0;
    QVariantAnimation m_widthAnimation;
};
