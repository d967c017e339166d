#pragma once

#include <QCoroTask>
#include <QHash>
#include <QTextEdit>
#include <QWidget>
#include <functional>

class IconButton;
class QFrame;
class QToolButton;

// The text area of the rich-text editor: normalises pasted rich text through the Delta converter, so
// what is shown is what will be saved, and opens http(s) links on Ctrl+click (on a plain click when
// read-only).
class RichTextArea : public QTextEdit
{
    Q_OBJECT
public:
    explicit RichTextArea(QWidget *parent = nullptr);

protected:
    void insertFromMimeData(const QMimeData *source) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// A rich-text editor working on Delta documents with a formatting toolbar, or (read-only) the
// formatted text alone. The content is stored text: Delta JSON, plain text or empty. Every change of
// the document reports its Delta JSON text to `onChanged`.
class RichTextEditorWidget : public QWidget
{
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(const QString &deltaJson)>;

    RichTextEditorWidget(QString content, ChangeCallback onChanged, bool readOnly, QString placeholder, int minHeight,
                         QWidget *parent = nullptr);

    // Gives the editor new content. Content that reads as the document being edited changes
    // nothing, so a parent that hands back what the editor reported keeps the cursor and undo.
    void setContent(const QString &content);
    // The document as Delta JSON text.
    QString deltaJson() const { return m_deltaJson; }

    QTextEdit *textArea() const { return m_area; }
    bool isReadOnly() const { return m_readOnly; }
    // The toolbar's button with that accessible name (nullptr when read-only or unknown).
    QToolButton *toolbarButton(const QString &name) const { return m_buttons.value(name); }

    // Toolbar actions, also for tests.
    void toggleBold();
    void toggleItalic();
    void toggleUnderline();
    void toggleStrike();
    void toggleInlineCode();
    void clearFormatting();
    void setHeading(int level);   // 0: normal text
    void toggleList(const QString &kind);   // "ordered", "bullet" or "checked"/"unchecked" (a checklist)
    void toggleCodeBlock();
    void toggleBlockquote();
    // Makes the selection a link to `href` (the address itself when nothing is selected); an empty
    // address removes links from the selection.
    void setLink(const QString &href);
    QCoro::Task<void> _askLink();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _onContentChanged();
    void buildToolbar(QWidget *bar);
    QToolButton *addButton(QWidget *bar, const QString &icon, const QString &name, const QKeySequence &shortcut,
                           std::function<void()> action, bool checkable = true);
    void modifyChars(const std::function<void(QTextCharFormat &)> &change);
    void forEachBlock(const std::function<void(QTextCursor &)> &change);
    void refreshToolbar();
    void fitHeight();
    void applyTheme();
    void load(const QString &content);

    QTextEdit *m_area;
    QFrame *m_toolbar = nullptr;
    QHash<QString, QToolButton *> m_buttons;
    ChangeCallback m_onChanged;
    QString m_deltaJson;
    bool m_readOnly;
    int m_minHeight;
    bool m_loading = false;
};
