/*
 * Runs modal alert dialogs as coroutines that resume with the user's answer. openDialog is the
 * core: it opens a dialog without blocking and suspends the caller until the dialog's finished or
 * destroyed signal delivers a result. askAlert builds the two-button frame and turns the result
 * into a bool. The public functions wrap it, or build the one-field workspace dialog, and then
 * schedule the dialog for deletion. Each dialog is parented to the context widget's window.
 */
#include "widgets/AdaptiveDialogs.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <coroutine>
#include <memory>

#include "config/AppTheme.h"

namespace {
// Plain text, so any markup in a title is shown as typed rather than rendered.
QLabel *titleLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("DialogTitle"));
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setWeight(QFont::DemiBold);
    f.setPixelSize(17);
    label->setFont(f);
    label->setWordWrap(true);
    return label;
}

// The frame of every alert: title, optional message, then the actions at the right.
QDialog *alertDialog(QWidget *context, const QString &objectName, const QString &title)
{
    // Parenting to the context's top-level window places the dialog over it and deletes the dialog
    // with that window; with no context the dialog is a top-level window.
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(titleLabel(title));
    return dialog;
}

QPushButton *actionButton(const QString &label, const char *variant)
{
    auto *button = new QPushButton(label);
    button->setProperty("variant", QString::fromLatin1(variant));
    button->setAccessibleName(label);
    // Without auto-default, a focused button does not take Return; only a button explicitly made
    // default does.
    button->setAutoDefault(false);
    return button;
}

// The state shared between the signal handlers and the suspended coroutine: the result arrives
// once, and the waiter is the coroutine to resume.
struct DialogWait
{
    std::optional<int> result;
    std::coroutine_handle<> waiter;
};

struct DialogAwaiter
{
    std::shared_ptr<DialogWait> state;
    // When the result is already there, the coroutine continues without suspending; the queued
    // resume then finds no waiter and does nothing.
    bool await_ready() const noexcept { return state->result.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    int await_resume() const { return *state->result; }
};
} // namespace

QCoro::Task<int> openDialog(QDialog *dialog)
{
    // Held by shared pointer, so the state outlives whichever of the handlers, the queued call or
    // the coroutine finishes last.
    auto state = std::make_shared<DialogWait>();
    // Resumed from the event loop, never inside the dialog's own signal emission.
    auto deliver = [state](int result) {
        // Only the first result counts: a dialog that finishes and is later destroyed must not
        // deliver twice.
        if (state->result)
            return;
        state->result = result;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state] {
                // std::exchange clears the waiter before resuming, so a second queued call cannot
                // resume the same coroutine again.
                if (auto h = std::exchange(state->waiter, {}))
                    h.resume();
            },
            Qt::QueuedConnection);
    };
    // With the dialog as context, this connection ends when the dialog is destroyed; from then on
    // the destroyed signal below is the only path.
    QObject::connect(dialog, &QDialog::finished, dialog, deliver);
    // This connection has no context object, so it still fires while the dialog is being
    // destroyed; a dialog that already finished is ignored by the guard in deliver.
    QObject::connect(dialog, &QObject::destroyed, [deliver] { deliver(QDialog::Rejected); });
    dialog->open();
    DialogAwaiter awaiter{state};
    // The coroutine stays suspended here until the queued call resumes it from the event loop.
    const int result = co_await awaiter;
    co_return result;
}

namespace {
// A title, a message and two actions; the confirm action in red when it is destructive. True when
// the user confirmed.
QCoro::Task<bool> askAlert(QWidget *context, QString objectName, QString title, QString message, QString cancelLabel,
                           QString confirmLabel, bool destructive)
{
    // The guarded pointer becomes null if the dialog is destroyed while the coroutine waits, for
    // example when its parent window closes.
    QPointer<QDialog> dialog = alertDialog(context, objectName, title);
    auto *body = new QLabel(message);
    body->setObjectName(QStringLiteral("DialogMessage"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    dialog->layout()->addWidget(body);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *cancel = actionButton(cancelLabel, "text");
    auto *confirm = actionButton(confirmLabel, "text");
    // The hover background is the error colour at alpha 20 of 255.
    if (destructive) {
        // The destructive action of a native alert: red text, no fill.
        const QColor error = ThemeData::current().error;
        confirm->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; font-weight: 600; } QPushButton:hover { background-color: %2; }")
                .arg(error.name(), QStringLiteral("rgba(%1, %2, %3, 20)").arg(error.red()).arg(error.green()).arg(error.blue())));
    } else {
        confirm->setStyleSheet(QStringLiteral("QPushButton { font-weight: 600; }"));
    }
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    static_cast<QVBoxLayout *>(dialog->layout())->addLayout(actions);

    QDialog *d = dialog;
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, d, &QDialog::accept);

    // Closing the dialog with Escape rejects it, so only the confirm button gives Accepted.
    const int result = co_await openDialog(d);
    // Deletion is deferred, and skipped when the dialog is already gone.
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}
} // namespace

QCoro::Task<std::optional<bool>> showAdaptiveConfirmDialog(QWidget *context, QString title, QString message,
                                                           QString confirmLabel, std::function<void()> onConfirm)
{
    // This variant always uses the label "Cancel" and always marks the confirm action as
    // destructive.
    const bool confirmed = co_await askAlert(context, QStringLiteral("AdaptiveConfirmDialog"), title, message,
                                             QStringLiteral("Cancel"), confirmLabel, true);
    // A cancel gives no value rather than false, so a caller can tell "not confirmed" apart from a
    // result.
    if (!confirmed)
        co_return std::nullopt;
    // Runs after askAlert has returned, so the dialog is already closed and scheduled for
    // deletion.
    if (onConfirm)
        onConfirm();
    co_return true;
}

QCoro::Task<bool> showAlertDialog(QWidget *context, QString title, QString message, QString cancelLabel,
                                  QString confirmLabel, bool destructive)
{
    co_return co_await askAlert(context, QStringLiteral("AlertDialog"), title, message, cancelLabel, confirmLabel,
                                destructive);
}

QCoro::Task<std::optional<QString>> showAdaptiveInputDialog(QWidget *context)
{
    QPointer<QDialog> dialog = alertDialog(context, QStringLiteral("AdaptiveInputDialog"), QStringLiteral("Create Workspace"));
    auto *field = new QLineEdit;
    field->setPlaceholderText(QStringLiteral("Workspace Name"));
    field->setAccessibleName(QStringLiteral("Workspace Name"));
    dialog->layout()->addWidget(field);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *cancel = actionButton(QStringLiteral("Cancel"), "text");
    auto *create = actionButton(QStringLiteral("Create"), "text");
    create->setDefault(true);   // Return in the field creates
    actions->addWidget(cancel);
    actions->addWidget(create);
    static_cast<QVBoxLayout *>(dialog->layout())->addLayout(actions);

    QDialog *d = dialog;
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(create, &QPushButton::clicked, d, &QDialog::accept);
    // Focus is set before opening, so typing can start at once.
    field->setFocus();

    const int result = co_await openDialog(d);
    // The field is a child of the dialog; if the dialog was destroyed, the field went with it and
    // must not be read.
    if (!dialog)
        co_return std::nullopt;
    // The text is read before deleteLater. For example, "  Design  " gives "Design", while "   "
    // becomes empty and yields no value below.
    const QString text = field->text().trimmed();
    dialog->deleteLater();   // releases the field with it
    if (result != QDialog::Accepted || text.isEmpty())
        co_return std::nullopt;
    co_return text;
}
