/*
 * Puts text on the system clipboard and reads it back, keeping a plain-text flavour and an
 * optional HTML flavour side by side.
 */
#include "platform/RichTextBridge.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

void ClipboardRichTextBridge::copy(const QString &plainText, const QString &html)
{
    auto *data = new QMimeData;
    data->setText(plainText);
    // An empty html string leaves only the plain-text flavour on the clipboard.
    if (!html.isEmpty())
        data->setHtml(html);
    // The clipboard takes ownership of the QMimeData, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

QString ClipboardRichTextBridge::pastePlainText() const
{
    return QGuiApplication::clipboard()->text();
}

QString ClipboardRichTextBridge::pasteHtml() const
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    // Returns an empty string when the clipboard holds no data or no HTML.
    return data && data->hasHtml() ? data->html() : QString();
}
