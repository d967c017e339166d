#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// A small circular activity spinner of the given radius (10 by default).
class AdaptiveProgressIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit AdaptiveProgressIndicator(qreal radius = 10, QWidget *parent = nullptr);

    qreal radius() const { return m_radius; }
    // An explicit colour (for example white on a filled button); otherwise the theme's primary.
    void setColor(const QColor &color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qreal m_radius;
    QColor m_color;
    int m_angle = 0;
    QTimer m_timer;
};
