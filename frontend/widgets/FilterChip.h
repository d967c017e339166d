#pragma once

#include <QAbstractButton>

// A filter chip: a small rounded, outlined toggle with its label; the chosen one is tinted in the
// primary colour and shows a check mark. Its checked state is what assistive technology reads.
class FilterChip : public QAbstractButton
{
    Q_OBJECT
public:
    explicit FilterChip(const QString &label, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hovered = false;
};
