/*
 * Lays out the items in a grid of equal cells whose column count follows the available width.
 * doLayout is the one pass behind both measuring (heightForWidth and, through it, sizeHint) and
 * placing (setGeometry), so a measured height always matches the rows that are placed. Empty
 * items, such as hidden widgets, are skipped and leave no hole in the grid.
 */
#include "widgets/CardGridLayout.h"

#include <QWidget>
#include <algorithm>

CardGridLayout::CardGridLayout(int columnWidth, int maxColumns, qreal aspect, int spacing, QWidget *parent)
    : QLayout(parent), m_columnWidth(columnWidth), m_maxColumns(maxColumns), m_aspect(aspect), m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

CardGridLayout::~CardGridLayout()
{
    // takeAt(0) returns nullptr once the list is empty, which ends the loop after each item has
    // been deleted.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

int CardGridLayout::columnsFor(int availableWidth, int columnWidth, int maxColumns)
{
    // Example: a width of 1000 with a column width of 300 and a maximum of 4 gives 3 columns; a
    // negative width counts as 0 and is raised to 1 column.
    return std::clamp(std::max(availableWidth, 0) / columnWidth, 1, maxColumns);
}

void CardGridLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *CardGridLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *CardGridLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize CardGridLayout::cellSize(int contentWidth) const
{
    const int columns = columnsFor(contentWidth);
    // Example: a content width of 1000, 3 columns and a gap of 16 give (1000 - 32) / 3 = 322 px
    // per cell; with an aspect of 1.5 the height is 214.
    const int width = std::max(0, (contentWidth - m_gap * (columns - 1)) / columns);
    return {width, int(width / m_aspect)};
}

int CardGridLayout::doLayout(const QRect &rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int columns = columnsFor(area.width());
    const QSize cell = cellSize(area.width());
    int visible = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const int row = visible / columns;
        const int column = visible % columns;
        if (apply)
            item->setGeometry(QRect(QPoint(area.x() + column * (cell.width() + m_gap), area.y() + row * (cell.height() + m_gap)),
                                    cell));
        ++visible;
    }
    // Rounds up, so 7 visible items in 3 columns give 3 rows; with the cells above that is 3 * 214
    // + 2 * 16 = 674 px before the margins.
    const int rows = (visible + columns - 1) / columns;
    const int height = rows == 0 ? 0 : rows * cell.height() + (rows - 1) * m_gap;
    return height + m.top() + m.bottom();
}

int CardGridLayout::heightForWidth(int width) const
{
    // Only the width matters for measuring, so a zero-height rect is enough, and apply is false so
    // no item moves.
    return doLayout(QRect(0, 0, width, 0), false);
}

void CardGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

QSize CardGridLayout::sizeHint() const
{
    const int width = m_columnWidth * m_maxColumns;
    return {width, heightForWidth(width)};
}

QSize CardGridLayout::minimumSize() const
{
    // Half a column wide is the narrowest allowed; at that width columnsFor still gives one
    // column.
    return {m_columnWidth / 2, 0};
}
