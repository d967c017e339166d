/*
 * Builds the application's left sidebar. At the top is a header with a collapse toggle and either
 * the brand label or a workspace switcher menu; below it are a scrolling list of navigation items
 * under group labels, and a footer with the profile item. setModel is the single way state comes
 * in: it updates item selection, the badge, the header and the menu, and on a collapse change it
 * resizes the sidebar. Compact mode and the animation setting are read from AppSettings, whose
 * changes call applySettings again. Theme changes arrive as palette changes and recolour the
 * dividers, labels, header icons and menu. Clicks are reported through sectionSelected and
 * organizationChosen.
 */
#include "widgets/AppSidebar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppSettings.h"
#include "widgets/Icons.h"
#include "widgets/SidebarNavItem.h"

namespace {
// The pixmap is allocated in device pixels but tagged with the ratio, so it shows at its logical
// size. For example, size 24 at ratio 2 is 48 × 48 pixels. The letter is 55 % of the size, 13 px
// at size 24.
QPixmap initialSquare(const QString &initial, int size, qreal dpr)
{
    const ThemeData &t = ThemeData::current();
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.primary);
    p.drawRoundedRect(QRectF(0, 0, size, size), 6, 6);
    QFont f;
    f.setPixelSize(int(size * 0.55));
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(t.onPrimary);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, initial);
    return pm;
}

// Its colour comes from the Window palette role, which applyTheme sets, so the background must be
// filled automatically.
QWidget *divider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    return line;
}
} // namespace

// The four widths: 56 or 210 in compact mode, 64 or 240 otherwise.
int AppSidebar::widthFor(bool collapsed, bool compact)
{
    if (compact)
        return collapsed ? 56 : 210;
    return collapsed ? 64 : 240;
}

// The first character in upper case, for example "design" gives "D"; an empty name gives "?".
QString AppSidebar::initialOf(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
}

AppSidebar::AppSidebar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AppSidebar"));
    setAccessibleName(QStringLiteral("Sidebar"));
    auto *outer = new QVBoxLayout(this);
    // The 1 px right margin keeps children off the column where paintEvent draws the border.
    outer->setContentsMargins(0, 0, 1, 0);   // the right border
    outer->setSpacing(0);

    buildHeader(outer);
    m_dividers << divider(this);
    outer->addWidget(m_dividers.constLast());

    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *listHost = new QWidget;
    listHost->setAutoFillBackground(false);
    auto *list = new QVBoxLayout(listHost);
    m_lists << list;
    // Items appear in the order they are added; each section is added once, because the map holds
    // one item per section.
    addItem(list, NavSection::dashboard, "space_dashboard", "space_dashboard", "Dashboard");
    addItem(list, NavSection::chat, "chat_bubble_outline", "chat_bubble", "Chat");
    addGroup(list, "WORK");
    addItem(list, NavSection::projects, "folder_open", "folder", "Projects");
    addItem(list, NavSection::issues, "check_circle_outline", "check_circle", "Issues");
    addItem(list, NavSection::kanban, "view_kanban", "view_kanban", "Kanban Board");
    addGroup(list, "TEAM");
    addItem(list, NavSection::attendance, "schedule", "schedule", "Attendance");
    addItem(list, NavSection::members, "people_outline", "people", "Members");
    addGroup(list, "FINANCE");
    addItem(list, NavSection::payments, "receipt_long", "receipt_long", "Payments");
    addGroup(list, "INSIGHTS");
    addItem(list, NavSection::analytics, "insights", "insights", "Analytics");
    addItem(list, NavSection::activity, "history", "history", "Activity Feed");
    addItem(list, NavSection::notifications, "notifications_none", "notifications", "Notifications");
    addGroup(list, "SETTINGS");
    addItem(list, NavSection::integrations, "extension", "extension", "Integrations");
    addItem(list, NavSection::orgSettings, "settings", "settings", "Settings");
    list->addStretch();
    scroll->setWidget(listHost);
    outer->addWidget(scroll, 1);

    m_dividers << divider(this);
    outer->addWidget(m_dividers.constLast());
    auto *footerHost = new QWidget(this);
    auto *footer = new QVBoxLayout(footerHost);
    // The footer is listed with the main list, so applySettings spaces both alike.
    m_lists << footer;
    addItem(footer, NavSection::profile, "person_outline", "person", "Profile");
    outer->addWidget(footerHost);

    m_widthAnimation.setDuration(200);
    m_widthAnimation.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_widthAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setFixedWidth(v.toInt()); });
    // A settings change reapplies compact spacing and widths, animating only when animations are
    // enabled.
    connect(&AppSettings::instance(), &AppSettings::changed, this, [this] { applySettings(AppSettings::instance().animationsEnabled()); });

    // applyTheme must run before the first setModel: it saves each group label's text as its
    // "title", which setModel reads when a collapsed rail blanks the labels. The first setModel
    // then snaps to the initial width, fills the header and builds the menu.
    applyTheme();
    setModel(Model{});
}

void AppSidebar::buildHeader(QVBoxLayout *outer)
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("SidebarHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(6);

    m_toggle = new QToolButton(header);
    m_toggle->setProperty("variant", QStringLiteral("icon"));
    m_toggle->setAutoRaise(true);
    m_toggle->setIconSize(QSize(20, 20));
    m_toggle->setAccessibleName(QStringLiteral("Toggle sidebar"));
    m_toggle->setToolTip(QStringLiteral("Toggle sidebar"));
    connect(m_toggle, &QToolButton::clicked, this, &AppSidebar::toggleCollapse);
    row->addWidget(m_toggle);

    m_brand = new QLabel(QStringLiteral("Velmora"), header);
    QFont bf = m_brand->font();
    bf.setPixelSize(16);
    bf.setWeight(QFont::Bold);
    m_brand->setFont(bf);
    row->addWidget(m_brand, 1);

    m_switcher = new QToolButton(header);
    m_switcher->setObjectName(QStringLiteral("WorkspaceSwitcher"));
    m_switcher->setToolTip(QStringLiteral("Switch workspace"));
    m_switcher->setAccessibleName(QStringLiteral("Switch workspace"));
    m_switcher->setPopupMode(QToolButton::InstantPopup);
    m_switcher->setAutoRaise(true);
    m_switcher->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_switcher->setMinimumHeight(34);
    // The stock arrow is hidden, because the chevron label shows the affordance instead.
    m_switcher->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *inner = new QHBoxLayout(m_switcher);
    inner->setContentsMargins(6, 4, 6, 4);
    inner->setSpacing(8);
    m_switcherInitial = new QLabel(m_switcher);
    m_switcherName = new QLabel(m_switcher);
    m_switcherName->setMinimumWidth(20);
    m_switcherName->installEventFilter(this);
    // An Ignored horizontal policy keeps a long name from widening the header; the name is elided
    // to whatever width it gets.
    m_switcherName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont nf = m_switcherName->font();
    nf.setPixelSize(14);
    nf.setWeight(QFont::DemiBold);
    m_switcherName->setFont(nf);
    m_switcherChevron = new QLabel(m_switcher);
    // The labels let clicks through to the switcher button under them.
    for (QLabel *l : {m_switcherInitial, m_switcherName, m_switcherChevron})
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(m_switcherInitial);
    inner->addWidget(m_switcherName, 1);
    inner->addWidget(m_switcherChevron);
    m_menu = new QMenu(m_switcher);
    m_menu->setObjectName(QStringLiteral("WorkspaceMenu"));
    m_switcher->setMenu(m_menu);
    row->addWidget(m_switcher, 1);

    outer->addWidget(header);
}

SidebarNavItem *AppSidebar::addItem(QVBoxLayout *list, NavSection section, const char *outline, const char *filled,
                                    const char *label)
{
    auto *item = new SidebarNavItem(QString::fromLatin1(outline), QString::fromLatin1(filled), QString::fromLatin1(label));
    // The section is captured by value, so each item reports its own section.
    connect(item, &SidebarNavItem::clicked, this, [this, section] { Q_EMIT sectionSelected(section); });
    m_items.insert(section, item);
    list->addWidget(item);
    return item;
}

void AppSidebar::addGroup(QVBoxLayout *list, const char *title)
{
    auto *label = new QLabel(QString::fromLatin1(title));
    label->setObjectName(QStringLiteral("SidebarGroupLabel"));
    QFont f = label->font();
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(f);
    m_groupLabels << label;
    list->addWidget(label);
}

void AppSidebar::setModel(const Model &model)
{
    const bool collapsedChanged = !m_hasModel || model.collapsed != m_model.collapsed;
    // The first model never animates, and later ones animate only when the setting allows it.
    const bool animate = m_hasModel && AppSettings::instance().animationsEnabled();
    const NavSection previous = m_model.currentSection;
    // The shell hands a model over on every change (each live notification): the menu, perhaps
    // open, is refilled only when what it lists changed.
    const bool menuChanged = !m_hasModel || model.organizations != m_model.organizations
        || model.currentOrganization != m_model.currentOrganization;
    m_model = model;
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        it.value()->setCollapsed(model.collapsed);
        // Only the items losing and gaining the selection animate; every other item just takes the
        // new state.
        it.value()->setSelected(it.key() == model.currentSection, animate && (it.key() == previous || it.key() == model.currentSection));
    }
    // Assumes the notifications item exists, which the constructor guarantees.
    m_items.value(NavSection::notifications)->setBadgeCount(model.unreadCount);
    for (QLabel *l : m_groupLabels)
        l->setText(model.collapsed ? QString() : l->property("title").toString());
    // The narrow rail keeps its icons centred: it scrolls by wheel, without a bar.
    m_scroll->setVerticalScrollBarPolicy(model.collapsed ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    updateHeader();
    if (menuChanged)
        rebuildMenu();
    if (collapsedChanged)
        applySettings(animate);
    m_hasModel = true;
}

void AppSidebar::applySettings(bool animated)
{
    const bool compact = AppSettings::instance().compactMode();
    for (QVBoxLayout *list : m_lists) {
        list->setContentsMargins(compact ? 6 : 8, compact ? 4 : 8, compact ? 6 : 8, compact ? 4 : 8);
        list->setSpacing(compact ? 1 : 2);
    }
    for (auto *item : std::as_const(m_items))
        item->setCompact(compact);
    for (QLabel *l : m_groupLabels) {
        l->setContentsMargins(12, compact ? 8 : 14, 12, compact ? 2 : 6);
        l->setMinimumHeight(compact ? 20 : 30);
    }
    // Spacing is applied before this check, so a compact toggle that leaves the width unchanged
    // still respaces the lists.
    const int target = widthFor(m_model.collapsed, compact);
    if (target == m_targetWidth)
        return;
    m_targetWidth = target;
    // A running animation is stopped first. The new one starts from the current width, so a toggle
    // in the middle of an animation turns back from where it is.
    m_widthAnimation.stop();
    // A hidden sidebar, or one already at the target width, is set at once instead.
    if (animated && isVisible() && width() != target) {
        m_widthAnimation.setStartValue(width());
        m_widthAnimation.setEndValue(target);
        m_widthAnimation.start();
    } else {
        setFixedWidth(target);
    }
}

void AppSidebar::updateHeader()
{
    const ThemeData &t = ThemeData::current();
    const bool collapsed = m_model.collapsed;
    m_toggle->setIcon(icons::icon(collapsed ? QStringLiteral("menu") : QStringLiteral("menu_open"), t.onSurface, 20));
    // Collapsed, neither the brand nor the switcher shows; expanded, the switcher replaces the
    // brand once a workspace is chosen.
    m_brand->setVisible(!collapsed && !m_model.currentOrganization);
    m_switcher->setVisible(!collapsed && m_model.currentOrganization.has_value());
    if (const auto &org = m_model.currentOrganization) {
        // The full name is kept in a property, because the label's own text may be elided.
        m_switcherInitial->setPixmap(initialSquare(initialOf(org->name), 24, devicePixelRatioF()));
        m_switcherName->setProperty("fullText", org->name);
        m_switcher->setAccessibleDescription(org->name);   // a screen reader hears the current workspace
        elideSwitcherName();
        m_switcherChevron->setPixmap(icons::pixmap(QStringLiteral("unfold_more"), t.bodyMedium.color, 18, devicePixelRatioF()));
    }
}

// The workspace name is cut with an ellipsis to the room it has.
void AppSidebar::elideSwitcherName()
{
    const QString full = m_switcherName->property("fullText").toString();
    // The label's width is the room it has; the full name stays available as the tooltip.
    const int room = std::max(0, m_switcherName->width());
    m_switcherName->setText(m_switcherName->fontMetrics().elidedText(full, Qt::ElideRight, room));
    m_switcherName->setToolTip(full);
}

bool AppSidebar::eventFilter(QObject *watched, QEvent *event)
{
    // Every resize of the name label re-elides it, since its width depends on the header's layout.
    if (watched == m_switcherName && event->type() == QEvent::Resize)
        elideSwitcherName();
    // The filter only watches; events still reach the label.
    return QWidget::eventFilter(watched, event);
}

void AppSidebar::rebuildMenu()
{
    // clear() removes and deletes the actions the menu created, together with their connections.
    m_menu->clear();
    const ThemeData &t = ThemeData::current();
    const QString currentId = m_model.currentOrganization ? m_model.currentOrganization->id : QString();
    for (const Organization &org : std::as_const(m_model.organizations)) {
        QAction *action = m_menu->addAction(QIcon(initialSquare(initialOf(org.name), 20, devicePixelRatioF())), org.name);
        action->setCheckable(true);
        // The current workspace is marked by comparing ids, not names.
        action->setChecked(org.id == currentId);
        // The organization is captured by copy, so the signal carries it even after the model
        // changes.
        connect(action, &QAction::triggered, this, [this, org] { Q_EMIT organizationChosen(org); });
    }
    m_menu->addSeparator();
    QAction *create = m_menu->addAction(icons::icon(QStringLiteral("add"), t.onSurface, 18), QStringLiteral("Create Workspace"));
    connect(create, &QAction::triggered, this, [this] {
        Organization sentinel;
        // The create entry sends an organization with only its id set to createWorkspaceId;
        // receivers tell it apart by that id.
        sentinel.id = QString::fromLatin1(createWorkspaceId);
        Q_EMIT organizationChosen(sentinel);
    });
}

void AppSidebar::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    for (QWidget *d : std::as_const(m_dividers)) {
        QPalette pal = d->palette();
        pal.setColor(QPalette::Window, t.divider);
        d->setPalette(pal);
    }
    for (QLabel *l : std::as_const(m_groupLabels)) {
        // The text is saved only once, the first time through, so later calls do not overwrite the
        // title with a blanked collapsed text.
        if (!l->property("title").isValid())
            l->setProperty("title", l->text());
        // A widget rule, so the application's label colour does not win.
        l->setStyleSheet(QStringLiteral("color: %1;").arg(t.bodySmall.color.name(QColor::HexArgb)));
    }
    // The header icons and menu pixmaps have their colours baked in, so they are rebuilt after a
    // model exists.
    if (m_hasModel) {
        updateHeader();
        rebuildMenu();
    }
    update();
}

void AppSidebar::changeEvent(QEvent *event)
{
    // A palette change is the signal for a theme switch.
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}

void AppSidebar::paintEvent(QPaintEvent *)
{
    const ThemeData &t = ThemeData::current();
    QPainter p(this);
    p.fillRect(rect(), t.sidebarFill);
    // The 1 px right column left free by the layout margin is painted in the divider colour.
    p.fillRect(QRect(width() - 1, 0, 1, height()), t.divider);
}
