#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

// One navigation entry of the sidebar: icon, label and an optional count pill. Selected entries
// get a faint fill, the filled icon and a bolder label; hovering highlights. Its accessible name is
// the label; the description says "selected" and the count ("selected, 20 unread").
class SidebarNavItem : public QAbstractButton
{
    Q_OBJECT
public:
    SidebarNavItem(QString outlineIcon, QString filledIcon, QString label, QWidget *parent = nullptr);

    void setSelected(bool selected, bool animated);
    bool isSelected() const { return m_selected; }
    void setCollapsed(bool collapsed);
    void setCompact(bool compact);
    void setBadgeCount(qint64 count);
    qint64 badgeCount() const { return m_badge; }
    // The pill's text: the count, or "99+" from 100; empty when no pill shows.
    QString badgeText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString countText() const;
    void updateAccessibleDescription();

    QString m_outlineIcon;
    QString m_filledIcon;
    QString m_label;
    bool m_selected = false;
    bool m_collapsed = false;
    bool m_compact = false;
    bool m_hovered = false;
    qint64 m_badge = 0;
    qreal m_fill = 0;   // 0 unselected .. 1 selected
    QVariantAnimation m_fillAnimation;
};
