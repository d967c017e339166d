#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// The native activity spinner: eight ticks in a circle of the given radius (10 by default), the
// brightest one turning once a second.
class AdaptiveProgressIndicator : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kDefaultRadius = 10;
    static constexpr int kTicks = 8;

    explicit AdaptiveProgressIndicator(qreal radius = kDefaultRadius, QWidget *parent = nullptr);

    qreal radius() const { return m_radius; }
    // An explicit colour (for example white on a filled button); otherwise the theme's primary.
    void setColor(const QColor &color);
    QColor color() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qreal m_radius;
    QColor m_color;
    int m_step = 0;
    QTimer m_timer;
};
