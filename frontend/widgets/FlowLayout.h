#pragma once

#include <QLayout>
#include <QList>

// Items left to right at their size hints, wrapping onto further rows when the width runs out.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(int spacing, QWidget *parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

    // The row each item was put on by the last layout (tests look at the wrapping).
    int rowOf(int index) const;

private:
    int doLayout(const QRect &rect, bool apply) const;

    int m_gap;
    QList<QLayoutItem *> m_items;
    mutable QList<int> m_rows;
};
