#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

// The decorated page background: the theme's page colour with two soft radial glows of the accent.
class GradientBackground : public QWidget
{
    Q_OBJECT
public:
    explicit GradientBackground(QWidget *child = nullptr, QWidget *parent = nullptr);

    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }

    // The two glow colours for the current theme.
    static QColor glowColor1();
    static QColor glowColor2();
    int layerRenderCount() const { return m_renderCount; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void renderLayer();

    QWidget *m_child = nullptr;
    QPixmap m_layer;
    QColor m_layerColor1;
    QColor m_layerColor2;
    QColor m_layerBackground;
    int m_renderCount = 0;
};
