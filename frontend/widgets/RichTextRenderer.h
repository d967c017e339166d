#pragma once

#include <QWidget>

class QLabel;
class RichTextEditorWidget;

// Shows a stored description read-only: Delta JSON or plain text, formatted; "No description" when
// it is empty.
class RichTextRenderer : public QWidget
{
    Q_OBJECT
public:
    static constexpr QRgb kEmptyColor = 0xFF9E9E9E;

    explicit RichTextRenderer(QString content, QWidget *parent = nullptr);

    void setContent(const QString &content);
    QString content() const { return m_content; }
    // The read-only editor showing the content; nullptr while the content is empty.
    RichTextEditorWidget *display() const { return m_display; }

private:
    QString m_content;
    RichTextEditorWidget *m_display = nullptr;
    QLabel *m_empty = nullptr;
};
