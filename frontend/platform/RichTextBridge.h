#pragma once

#include <QString>

// The rich-text editor's native needs: the clipboard, with plain text and HTML flavours.
class RichTextBridge
{
public:
    virtual ~RichTextBridge() = default;
    virtual void copy(const QString &plainText, const QString &html) = 0;
    virtual QString pastePlainText() const = 0;
    virtual QString pasteHtml() const = 0;
};

class ClipboardRichTextBridge : public RichTextBridge
{
public:
    void copy(const QString &plainText, const QString &html) override;
    QString pastePlainText() const override;
    QString pasteHtml() const override;
};
