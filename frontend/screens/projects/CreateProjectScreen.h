#pragma once

#include <QCoroTask>
#include <QWidget>

#include "services/ProjectService.h"

class AdaptiveActionButton;
class AdaptiveAppBar;
class QLineEdit;
class QPlainTextEdit;

// The page that creates a project from a name and a description. It closes with true once the
// project exists; going back closes it without a result.
class CreateProjectScreen : public QWidget
{
    Q_OBJECT
public:
    explicit CreateProjectScreen(QString organizationId, QWidget *parent = nullptr);

    QCoro::Task<void> _handleCreate();

    bool isCreating() const { return m_creating; }
    QLineEdit *nameField() const { return m_name; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    AdaptiveActionButton *createButton() const { return m_createButton; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setCreating(bool creating);
    void applyTheme();

    ProjectService _service;
    AdaptiveAppBar *m_appBar;
    AdaptiveActionButton *m_createButton;
    QLineEdit *m_name;
    QPlainTextEdit *m_description;
    bool m_creating = false;
    bool m_focusedOnce = false;
};
