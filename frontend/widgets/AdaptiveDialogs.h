#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

// Opens `dialog` with open() and waits until it finishes; the result is QDialog::finished's code.
// A dialog destroyed while open gives QDialog::Rejected, so the caller always resumes. The caller
// keeps ownership of the dialog.
QCoro::Task<int> openDialog(QDialog *dialog);

// A modal alert: "Cancel" (no result), then the destructive confirm label (true). A click outside does
// not close it. `onConfirm` runs only after confirming, once the dialog has closed.
QCoro::Task<std::optional<bool>> showAdaptiveConfirmDialog(QWidget *context, QString title, QString message,
                                                           QString confirmLabel,
                                                           std::function<void()> onConfirm = {});

// A modal alert with two actions, `cancelLabel` then `confirmLabel` (red when `destructive`); true
// when the user chose the confirm action.
QCoro::Task<bool> showAlertDialog(QWidget *context, QString title, QString message, QString cancelLabel,
                                  QString confirmLabel, bool destructive = false);

// The "Create Workspace" alert with one field: the entered text without surrounding blanks, or none
// when it is cancelled or left blank.
QCoro::Task<std::optional<QString>> showAdaptiveInputDialog(QWidget *context);
