#include "widgets/AdaptiveDialogs.h"

#include <QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "config/AppTheme.h"

namespace {
QLabel *titleLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("DialogTitle"));
    QFont f = label->font();
    f.setWeight(QFont::DemiBold);
    f.setPixelSize(17);
    label->setFont(f);
    label->setWordWrap(true);
    return label;
}
} // namespace

QCoro::Task<std::optional<bool>> showAdaptiveConfirmDialog(QWidget *context, QString title, QString message,
                                                           QString confirmLabel, std::function<void()> onConfirm)
{
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("AdaptiveConfirmDialog"));
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(420);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(titleLabel(title));
    auto *body = new QLabel(message);
    body->setWordWrap(true);
    layout->addWidget(body);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    auto *confirm = new QPushButton(confirmLabel);
    confirm->setProperty("variant", QStringLiteral("destructive"));
    confirm->setAccessibleName(confirmLabel);
    const QColor error = ThemeData::current().error;
    confirm->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1; font-weight: 600; padding: 6px 12px; }")
                               .arg(error.name()));
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    layout->addLayout(actions);

    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    cancel->setDefault(false);
    cancel->setAutoDefault(false);
    confirm->setAutoDefault(false);

    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    if (onConfirm)
        onConfirm();
    co_return true;
}
