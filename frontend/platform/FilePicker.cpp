/*
 * Shows a file dialog without blocking and resumes the coroutine when the dialog closes. It yields
 * the first selected file, or none when the user cancels.
 */
#include "platform/FilePicker.h"

#include <QCoroSignal>
#include <QFileDialog>

QCoro::Task<std::optional<QString>> QtFilePicker::pickFile(QWidget *parent, QString title, QStringList nameFilters)
{
    auto *dialog = new QFileDialog(parent, title);
    // Kept alive after closing so the selection can still be read below; deleteLater frees it
    // afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (!nameFilters.isEmpty())
        dialog->setNameFilters(nameFilters);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    std::optional<QString> picked;
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        picked = dialog->selectedFiles().constFirst();
    dialog->deleteLater();
    co_return picked;
}
