#pragma once

#include <QDialog>

class AdaptiveProgressIndicator;
class QPushButton;
class QVBoxLayout;

// A modal dialog with a form: the title, the caller's fields, then "Cancel" and a primary action
// at the right. The primary action only asks (confirmRequested); the caller checks the input, works
// and closes the dialog with accept(). While busy both actions are disabled, the primary one shows a
// spinner instead of its label, and Escape does not close the dialog. A click outside never does.
class FormDialog : public QDialog
{
    Q_OBJECT
public:
    FormDialog(QWidget *context, const QString &objectName, const QString &title, const QString &confirmLabel);

    QVBoxLayout *body() const { return m_body; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *confirmButton() const { return m_confirm; }

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // Whether the primary action may be pressed when not busy.
    void setConfirmAllowed(bool allowed);

public Q_SLOTS:
    void reject() override;

Q_SIGNALS:
    void confirmRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    QVBoxLayout *m_body;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
    AdaptiveProgressIndicator *m_spinner;
    QString m_confirmLabel;
    bool m_busy = false;
    bool m_allowed = true;
};
