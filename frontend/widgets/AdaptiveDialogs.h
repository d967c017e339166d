#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

// A modal alert: "Cancel" (no result), then the destructive confirm label (true). `onConfirm` runs
// only after confirming, once the dialog has closed.
QCoro::Task<std::optional<bool>> showAdaptiveConfirmDialog(QWidget *context, QString title, QString message,
                                                           QString confirmLabel,
                                                           std::function<void()> onConfirm = {});
