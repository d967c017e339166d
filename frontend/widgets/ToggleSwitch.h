#pragma once

#include <QCheckBox>

// An on/off switch: a rounded track with a sliding knob. It stays a check box to assistive
// technology (checked state, Space toggles); the caller gives its accessible name.
class ToggleSwitch : public QCheckBox
{
    Q_OBJECT
public:
    static constexpr int kTrackWidth = 36;
    static constexpr int kTrackHeight = 20;

    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};
