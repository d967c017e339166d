#pragma once

#include <QToolButton>

// A flat icon button (the theme's icon variant) whose tooltip is also its accessible name. The
// icon is drawn in the on-surface colour and follows theme changes.
class IconButton : public QToolButton
{
    Q_OBJECT
public:
    IconButton(const QString &iconName, const QString &tooltip, QWidget *parent = nullptr);

    QString iconName() const { return m_iconName; }
    // Another icon and tooltip (also the accessible name), for a button that changes what it does.
    void setIconAndTooltip(const QString &iconName, const QString &tooltip);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();

    QString m_iconName;
};
