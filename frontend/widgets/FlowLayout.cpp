/*
 * Places items in rows. doLayout walks the items in order and wraps when the next one would pass
 * the right edge. It either only measures (for heightForWidth) or also sets each item's geometry
 * and records its row in m_rows (from setGeometry). The layout owns its items and deletes them
 * when it is destroyed.
 */
#include "widgets/FlowLayout.h"

#include <QWidget>
#include <algorithm>

FlowLayout::FlowLayout(int spacing, QWidget *parent) : QLayout(parent), m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::rowOf(int index) const
{
    return index >= 0 && index < m_rows.size() ? m_rows.at(index) : -1;
}

int FlowLayout::doLayout(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    int row = 0;
    if (apply)
        m_rows.clear();
    for (QLayoutItem *item : m_items) {
        const QSize size = item->sizeHint();
        // The x > area.x() test keeps an item wider than the area on its own row instead of
        // opening an empty row first; right()+1 is the exclusive edge. Example: width 100, gap 8,
        // items 60 wide. The second item would start at 68 and end at 128, so it wraps.
        if (x > area.x() && x + size.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + m_gap;
            rowHeight = 0;
            ++row;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), size));
            m_rows.append(row);
        }
        x += size.width() + m_gap;
        rowHeight = std::max(rowHeight, size.height());
    }
    const QMargins m = contentsMargins();
    // No items gives a height of just the margins.
    return (m_items.isEmpty() ? 0 : y + rowHeight - area.y()) + m.top() + m.bottom();
}

int FlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}
