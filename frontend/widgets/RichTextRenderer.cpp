/*
 * Shows stored text read-only, switching between two children in one margin-free vertical layout.
 * Empty content gets a grey "No description" label. Any other content gets a read-only
 * RichTextEditorWidget, which is created once and then reused through its own setContent. At most
 * one of the two children exists at a time.
 */
#include "widgets/RichTextRenderer.h"

#include <QLabel>
#include <QVBoxLayout>

#include "widgets/RichTextEditorWidget.h"

RichTextRenderer::RichTextRenderer(QString content, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RichTextRenderer"));
    // As tall as its text and no taller: given spare height, a layout would centre the text in it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setContent(content);
}

void RichTextRenderer::setContent(const QString &content)
{
    // m_content starts null, so the first call, from the constructor, always builds a child. After
    // that, the same text again changes nothing.
    if (!m_content.isNull() && content == m_content)
        return;
    // Null content is stored as an empty string, so content() never returns a null string.
    m_content = content.isNull() ? QStringLiteral("") : content;
    if (content.isEmpty()) {
        delete m_display;
        m_display = nullptr;
        if (!m_empty) {
            m_empty = new QLabel(QStringLiteral("No description"), this);
            m_empty->setStyleSheet(QStringLiteral("color: #9E9E9E; font-style: italic;"));
            layout()->addWidget(m_empty);
        }
        return;
    }
    delete m_empty;
    m_empty = nullptr;
    if (m_display) {
        m_display->setContent(content);
        return;
    }
    // Built read-only with no change callback and a 40 px minimum height.
    m_display = new RichTextEditorWidget(content, {}, true, QStringLiteral("Write a description\u2026"), 40, this);
    layout()->addWidget(m_display);
}
