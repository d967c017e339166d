/*
 * Builds a modal dialog whose body layout the caller fills, and keeps the buttons in step with two
 * flags. setBusy and setConfirmAllowed each store a flag and call refresh, which enables the
 * buttons, swaps the confirm label for the spinner and recentres the spinner. Confirm only emits
 * confirmRequested; closing is left to the caller.
 */
#include "widgets/FormDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/AdaptiveProgressIndicator.h"

FormDialog::FormDialog(QWidget *context, const QString &objectName, const QString &title, const QString &confirmLabel)
    : QDialog(context ? context->window() : nullptr), m_confirmLabel(confirmLabel)
{
    setObjectName(objectName);
    setWindowTitle(title);
    setModal(true);
    setMinimumWidth(380);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(14);
    auto *heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("DialogTitle"));
    heading->setTextFormat(Qt::PlainText);
    QFont f = heading->font();
    f.setWeight(QFont::DemiBold);
    f.setPixelSize(17);
    heading->setFont(f);
    outer->addWidget(heading);

    m_body = new QVBoxLayout;
    m_body->setSpacing(10);
    outer->addLayout(m_body);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_cancel->setAccessibleName(QStringLiteral("Cancel"));
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(confirmLabel);
    m_confirm->setAccessibleName(confirmLabel);
    m_confirm->setDefault(true);   // Return in a field asks too
    m_spinner = new AdaptiveProgressIndicator(7, m_confirm);
    m_spinner->setColor(Qt::white);
    m_spinner->hide();
    actions->addWidget(m_cancel);
    actions->addWidget(m_confirm);
    outer->addLayout(actions);

    connect(m_cancel, &QPushButton::clicked, this, &FormDialog::reject);
    // Checks the flags again, so a click that reaches the button while busy or not allowed emits
    // nothing.
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        if (!m_busy && m_allowed)
            Q_EMIT confirmRequested();
    });
    refresh();
}

void FormDialog::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

void FormDialog::setConfirmAllowed(bool allowed)
{
    m_allowed = allowed;
    refresh();
}

void FormDialog::reject()
{
    // Both Cancel and Escape arrive here, so neither one closes the dialog while busy.
    if (!m_busy)
        QDialog::reject();
}

void FormDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The confirm button's size may have changed, so the spinner is recentred.
    refresh();
}

void FormDialog::refresh()
{
    m_cancel->setEnabled(!m_busy);
    m_confirm->setEnabled(!m_busy && m_allowed);
    // The label stays the accessible name while the spinner takes its place on screen; the width is
    // kept so the row does not jump.
    m_confirm->setMinimumWidth(m_confirm->fontMetrics().horizontalAdvance(m_confirmLabel) + 32);
    m_confirm->setText(m_busy ? QString() : m_confirmLabel);
    m_confirm->setAccessibleDescription(m_busy ? QStringLiteral("Working") : QString());
    m_spinner->setVisible(m_busy);
    const QSize s = m_spinner->sizeHint();
    // The spinner is a child of the confirm button, so this geometry is in the button's
    // coordinates, centred in it.
    m_spinner->setGeometry((m_confirm->width() - s.width()) / 2, (m_confirm->height() - s.height()) / 2, s.width(), s.height());
}
