#pragma once

#include <QLayout>
#include <QList>

// Cards in a grid of equal cells, filled row by row. The number of columns is the available width
// divided by a column width, rounded down and kept between 1 and a maximum; each cell's width is
// `aspect` times its height. The height follows the width, so the grid never scrolls by itself.
class CardGridLayout : public QLayout
{
public:
    CardGridLayout(int columnWidth, int maxColumns, qreal aspect, int spacing, QWidget *parent = nullptr);
    ~CardGridLayout() override;

    static int columnsFor(int availableWidth, int columnWidth, int maxColumns);
    int columnsFor(int availableWidth) const { return columnsFor(availableWidth, m_columnWidth, m_maxColumns); }
    // Columns at the width the layout was last given.
    int columnCount() const { return columnsFor(geometry().width()); }

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;

private:
    // Cell size for a content width (without margins).
    QSize cellSize(int contentWidth) const;
    int doLayout(const QRect &rect, bool apply) const;

    int m_columnWidth;
    int m_maxColumns;
    qreal m_aspect;
    int m_gap;
    QList<QLayoutItem *> m_items;
};
