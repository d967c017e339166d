#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

// A placeholder for an empty list: a large faint icon, the title, the message and, only when both a
// label and an action are given, a filled button with a plus icon that runs the action.
class EmptyState : public QWidget
{
    Q_OBJECT
public:
    EmptyState(const QString &iconName, const QString &title, const QString &message, const QString &actionLabel = {},
               std::function<void()> onAction = {}, QWidget *parent = nullptr);

    QPushButton *actionButton() const { return m_button; }   // nullptr when there is none

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();

    QString m_iconName;
    QLabel *m_icon;
    QPushButton *m_button = nullptr;
};
