#pragma once

#include <QCoroTask>
#include <QWidget>
#include <functional>

#include "models/Organization.h"
#include "services/OrganizationService.h"

class AdaptiveButton;
class QLabel;
class QLineEdit;
class QPushButton;

// The "General" tab of the workspace settings: rename the workspace, see its slug and creation
// date, and the danger zone, whose deletion only points to the web dashboard.
class GeneralTab : public QWidget
{
    Q_OBJECT
public:
    GeneralTab(Organization organization, std::function<void()> onOrganizationChanged, QWidget *parent = nullptr);

    // Another workspace: the name field starts from its name.
    void setOrganization(Organization organization);

    QCoro::Task<void> _saveSettings();
    QCoro::Task<void> _deleteWorkspace();
    // The tab's question with "Cancel" and "Confirm"; true when confirmed.
    QCoro::Task<bool> _showConfirmation(QString title, QString text);

    bool isSaving() const { return m_saving; }
    QLineEdit *nameField() const { return m_name; }
    QLabel *nameError() const { return m_nameError; }
    AdaptiveButton *saveButton() const { return m_save; }

private:
    void showNameError(const QString &text);

    Organization m_organization;
    std::function<void()> m_onOrganizationChanged;
    OrganizationService m_service;
    bool m_saving = false;

    QLineEdit *m_name;
    QLabel *m_nameError;
    QLabel *m_slug;
    QLabel *m_created;
    AdaptiveButton *m_save;
};
