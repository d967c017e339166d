/*
 * Provides a Delta-backed rich-text editor and viewer. RichTextArea is the text edit itself: it
 * passes pasted HTML through a Delta round trip and opens web links on click. RichTextEditorWidget
 * wraps the area, adding a formatting toolbar when it is editable and fitting its height to the
 * document when it is read-only. Content comes in through the constructor or setContent, then load
 * and parseContent. It goes out when contentsChange triggers _onContentChanged, which compares
 * fresh Delta JSON with m_deltaJson before calling the callback; m_loading keeps that callback
 * quiet during a load. Toolbar actions change characters through modifyChars and blocks through
 * forEachBlock, and both then call refreshToolbar so the button states follow the cursor.
 */
#include "widgets/RichTextEditorWidget.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "config/AppTheme.h"
#include "core/Async.h"
#include "platform/Platform.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/FlowLayout.h"
#include "widgets/IconButton.h"
#include "widgets/Icons.h"
#include "widgets/RichTextDelta.h"

namespace {

// The document's text with each list item's painted marker ("1.", "a.") in front of it.
QString textWithListMarkers(const QTextDocument *document)
{
    // Example: an ordered list with the lines "Buy" and "Sell" gives "1. Buy\n2. Sell"; blocks
    // that are not list items keep their plain text.
    QStringList lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QString marker = block.textList() ? block.textList()->itemText(block) : QString();
        lines << (marker.isEmpty() ? block.text() : marker + QLatin1Char(' ') + block.text());
    }
    return lines.join(QLatin1Char('\n'));
}

// kInnerMargin is the document margin in pixels. kMaxEditingHeight caps fitHeight only while
// editing; a read-only view grows without a cap.
constexpr int kInnerMargin = 12;
constexpr int kMaxEditingHeight = 640;

// Only http and https addresses are opened; clicks on links with any other scheme are ignored.
bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Uses the same group names as listGroup in RichTextDelta: any checkbox marker counts as "check".
// The result is empty outside a list.
QString listKindOf(const QTextBlock &block)
{
    QTextList *list = block.textList();
    if (!list)
        return {};
    const auto marker = block.blockFormat().marker();
    if (marker != QTextBlockFormat::MarkerType::NoMarker)
        return QStringLiteral("check");
    return list->format().style() == QTextListFormat::ListDecimal ? QStringLiteral("ordered")
                                                                 : QStringLiteral("bullet");
}

// The block is taken out of its list first, and then its format is reset, so the format no longer
// ties it to any list, keeps no indent and shows no checkbox.
void removeFromList(QTextCursor &c)
{
    QTextBlock block = c.block();
    if (QTextList *list = block.textList())
        list->remove(block);
    QTextBlockFormat f = c.blockFormat();
    f.setObjectIndex(-1);
    f.setIndent(0);
    f.setMarker(QTextBlockFormat::MarkerType::NoMarker);
    c.setBlockFormat(f);
}

} // namespace

RichTextArea::RichTextArea(QWidget *parent) : QTextEdit(parent)
{
    // Accepting rich text lets HTML pastes reach insertFromMimeData.
    setAcceptRichText(true);
}

void RichTextArea::insertFromMimeData(const QMimeData *source)
{
    if (!source)
        return;
    // A paste without HTML goes to the base class.
    if (!source->hasHtml()) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    // Whatever the source's HTML holds, keep what a Delta can say: the pasted text looks as it will
    // once saved.
    QTextDocument pasted;
    // The first scratch document takes the HTML as it is. The second is rebuilt from its Delta and
    // uses the editor's default font, so heading sizes match the text around them.
    pasted.setHtml(source->html());
    QTextDocument normal;
    normal.setDefaultFont(document()->defaultFont());
    rich_text::deltaToDocument(rich_text::documentToDelta(&pasted), &normal);
    // The converter ends every document with a line break; a pasted fragment does not add one.
    QTextCursor tail(&normal);
    tail.movePosition(QTextCursor::End);
    if (normal.blockCount() > 1 && tail.block().text().isEmpty())
        tail.deletePreviousChar();
    textCursor().insertFragment(QTextDocumentFragment(&normal));
    ensureCursorVisible();
}

void RichTextArea::mouseReleaseEvent(QMouseEvent *event)
{
    const QString href = anchorAt(event->position().toPoint());
    // A link is followed with the left button, in read-only mode or with Ctrl held while editing.
    // The base class handles the release first, so selection and cursor behaviour stay the same.
    const bool follow = !href.isEmpty() && event->button() == Qt::LeftButton
                        && (isReadOnly() || (event->modifiers() & Qt::ControlModifier));
    QTextEdit::mouseReleaseEvent(event);
    if (!follow)
        return;
    const QUrl url(href);
    if (isWebAddress(url))
        detach(Platform::urlOpener()->launchUrl(url), QStringLiteral("Open link error: "));
}

RichTextEditorWidget::RichTextEditorWidget(QString content, ChangeCallback onChanged, bool readOnly,
                                           QString placeholder, int minHeight, QWidget *parent)
    : QWidget(parent), m_onChanged(std::move(onChanged)), m_readOnly(readOnly), m_minHeight(minHeight)
{
    setObjectName(QStringLiteral("RichTextEditorWidget"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_area = new RichTextArea;
    m_area->setObjectName(QStringLiteral("RichTextArea"));
    m_area->setTabChangesFocus(false);
    // The document takes the widget's font, which basePointSize uses for heading sizes and which
    // pasted text is rebuilt with.
    m_area->document()->setDocumentMargin(kInnerMargin);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->document()->setDefaultFont(m_area->font());

    if (!readOnly) {
        // The toolbar is built before the undo and redo buttons are looked up in m_buttons further
        // down.
        m_toolbar = new QFrame;
        m_toolbar->setObjectName(QStringLiteral("RichTextToolbar"));
        m_toolbar->setAccessibleName(QStringLiteral("Formatting"));
        buildToolbar(m_toolbar);
        layout->addWidget(m_toolbar);
        m_area->setPlaceholderText(placeholder);
        m_area->setAccessibleName(QStringLiteral("Description"));
        m_area->setAccessibleDescription(placeholder);
    } else {
        m_area->setReadOnly(true);
        // Browser interaction makes links clickable and text selectable without editing; the
        // scroll bar is off because fitHeight grows the view to the whole document.
        m_area->setTextInteractionFlags(Qt::TextBrowserInteraction);
        m_area->setFrameShape(QFrame::NoFrame);
        m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_area->setAccessibleName(QStringLiteral("Description"));
        m_area->viewport()->setAutoFillBackground(false);
        m_area->setFocusPolicy(Qt::ClickFocus);
    }
    layout->addWidget(m_area);
    setFocusProxy(m_area);

    // Loading before the contentsChange connection keeps the initial content from reaching the
    // callback.
    load(content);
    connect(m_area->document(), &QTextDocument::contentsChange, this, [this] { _onContentChanged(); });
    if (readOnly) {
        // List numbers are painted by the layout, not held in the text: read them out with it.
        const auto describe = [this] { m_area->setAccessibleDescription(textWithListMarkers(m_area->document())); };
        describe();
        connect(m_area->document(), &QTextDocument::contentsChanged, this, describe);
    }
    // A change in document size, for example after an edit or a rewrap, refits the height.
    connect(m_area->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    if (!readOnly) {
        connect(m_area, &QTextEdit::cursorPositionChanged, this, [this] { refreshToolbar(); });
        connect(m_area, &QTextEdit::currentCharFormatChanged, this, [this] { refreshToolbar(); });
        connect(m_area, &QTextEdit::undoAvailable, m_buttons.value(QStringLiteral("Undo")), &QWidget::setEnabled);
        connect(m_area, &QTextEdit::redoAvailable, m_buttons.value(QStringLiteral("Redo")), &QWidget::setEnabled);
        // Loading ran with undo turned off, so at first there is nothing to undo or redo.
        m_buttons.value(QStringLiteral("Undo"))->setEnabled(false);
        m_buttons.value(QStringLiteral("Redo"))->setEnabled(false);
        refreshToolbar();
    }
    // A resize changes the width and therefore the wrapping, so the filter refits the height.
    m_area->installEventFilter(this);
    applyTheme();
    fitHeight();
}

void RichTextEditorWidget::load(const QString &content)
{
    // m_loading makes _onContentChanged ignore the changes that parseContent causes.
    m_loading = true;
    rich_text::parseContent(content, m_area->document());
    m_loading = false;
    // m_deltaJson is read back from the document rather than copied from the input, so it is
    // always in canonical form. Example: stored plain text "Hi" gives [{"insert":"Hi\n"}].
    m_deltaJson = rich_text::documentToDeltaJson(m_area->document());
    m_area->moveCursor(QTextCursor::End);
}

void RichTextEditorWidget::setContent(const QString &content)
{
    // Skipping the reload when the owner sends back the current value keeps the cursor position
    // and undo history intact.
    if (content == m_deltaJson)
        return;
    // Plain text or a Delta written another way may still be the document being edited.
    QTextDocument probe;
    // Both sides are compared in canonical form, so plain text or differently written JSON that
    // yields the same document does not reload it.
    rich_text::parseContent(content, &probe);
    if (rich_text::documentToDeltaJson(&probe) == m_deltaJson)
        return;
    load(content);
}

void RichTextEditorWidget::_onContentChanged()
{
    // Format changes also trigger contentsChange; only a change in the Delta JSON reaches
    // m_onChanged.
    if (m_loading)
        return;
    QString json = rich_text::documentToDeltaJson(m_area->document());
    if (json == m_deltaJson)
        return;   // a format change that no Delta attribute records
    m_deltaJson = std::move(json);
    if (m_onChanged)
        m_onChanged(m_deltaJson);
}

QToolButton *RichTextEditorWidget::addButton(QWidget *bar, const QString &icon, const QString &name,
                                             const QKeySequence &shortcut, std::function<void()> action,
                                             bool checkable)
{
    // The button is stored in m_buttons under its accessible name, and the constructor and
    // refreshToolbar look it up by that same name.
    auto *button = new IconButton(icon, name, bar);
    button->setFixedSize(30, 30);
    button->setCheckable(checkable);
    button->setFocusPolicy(Qt::NoFocus);   // the text keeps the focus and the selection
    if (!shortcut.isEmpty()) {
        button->setToolTip(name + QStringLiteral(" (") + shortcut.toString(QKeySequence::NativeText)
                           + QLatin1Char(')'));
        auto *shortcutAction = new QAction(name, this);
        shortcutAction->setShortcut(shortcut);
        // The shortcut belongs to this widget with a WidgetWithChildrenShortcut context, so it
        // works only while the focus is inside the editor.
        shortcutAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcutAction, &QAction::triggered, this, action);
        addAction(shortcutAction);
    }
    connect(button, &QToolButton::clicked, this, [action] { action(); });
    bar->layout()->addWidget(button);
    m_buttons.insert(name, button);
    return button;
}

void RichTextEditorWidget::buildToolbar(QWidget *bar)
{
    // FlowLayout wraps the buttons onto more rows when the editor is narrow.
    auto *flow = new FlowLayout(4, bar);
    flow->setContentsMargins(6, 4, 6, 4);
    addButton(bar, QStringLiteral("undo"), QStringLiteral("Undo"), QKeySequence(QStringLiteral("Ctrl+Z")),
              [this] { m_area->undo(); }, false);
    addButton(bar, QStringLiteral("redo"), QStringLiteral("Redo"), QKeySequence(QStringLiteral("Ctrl+Shift+Z")),
              [this] { m_area->redo(); }, false);
    addButton(bar, QStringLiteral("format_bold"), QStringLiteral("Bold"), QKeySequence(QStringLiteral("Ctrl+B")),
              [this] { toggleBold(); });
    addButton(bar, QStringLiteral("format_italic"), QStringLiteral("Italic"), QKeySequence(QStringLiteral("Ctrl+I")),
              [this] { toggleItalic(); });
    addButton(bar, QStringLiteral("format_underlined"), QStringLiteral("Underline"),
              QKeySequence(QStringLiteral("Ctrl+U")), [this] { toggleUnderline(); });
    addButton(bar, QStringLiteral("format_strikethrough"), QStringLiteral("Strikethrough"),
              QKeySequence(QStringLiteral("Ctrl+Shift+X")), [this] { toggleStrike(); });
    addButton(bar, QStringLiteral("code"), QStringLiteral("Inline code"), QKeySequence(QStringLiteral("Ctrl+E")),
              [this] { toggleInlineCode(); });
    addButton(bar, QStringLiteral("format_clear"), QStringLiteral("Clear formatting"),
              QKeySequence(QStringLiteral("Ctrl+\\")), [this] { clearFormatting(); }, false);

    // The heading button's action does nothing; it only opens its menu.
    QToolButton *heading = addButton(bar, QStringLiteral("title"), QStringLiteral("Heading style"), {}, [] {}, false);
    auto *menu = new QMenu(heading);
    menu->setObjectName(QStringLiteral("HeadingMenu"));
    const QStringList levels = {QStringLiteral("Normal"), QStringLiteral("Heading 1"), QStringLiteral("Heading 2"),
                                QStringLiteral("Heading 3")};
    for (int level = 0; level < levels.size(); ++level)
        menu->addAction(levels[level], this, [this, level] { setHeading(level); });
    heading->setMenu(menu);
    heading->setPopupMode(QToolButton::InstantPopup);

    addButton(bar, QStringLiteral("format_list_numbered"), QStringLiteral("Numbered list"),
              QKeySequence(QStringLiteral("Ctrl+Shift+7")), [this] { toggleList(QStringLiteral("ordered")); });
    addButton(bar, QStringLiteral("format_list_bulleted"), QStringLiteral("Bulleted list"),
              QKeySequence(QStringLiteral("Ctrl+Shift+8")), [this] { toggleList(QStringLiteral("bullet")); });
    addButton(bar, QStringLiteral("checklist"), QStringLiteral("Checklist"),
              QKeySequence(QStringLiteral("Ctrl+Shift+9")), [this] { toggleList(QStringLiteral("unchecked")); });
    addButton(bar, QStringLiteral("data_object"), QStringLiteral("Code block"), {}, [this] { toggleCodeBlock(); });
    addButton(bar, QStringLiteral("format_quote"), QStringLiteral("Quote"), {}, [this] { toggleBlockquote(); });
    addButton(bar, QStringLiteral("link"), QStringLiteral("Link"), QKeySequence(QStringLiteral("Ctrl+K")),
              [this] { detach(_askLink(), QStringLiteral("Link error: ")); }, false);
}

void RichTextEditorWidget::modifyChars(const std::function<void(QTextCharFormat &)> &change)
{
    QTextCursor cursor = m_area->textCursor();
    // With no selection, the change applies to the current character format, which is what the
    // next typed text gets.
    if (!cursor.hasSelection()) {
        // What is typed next.
        QTextCharFormat f = cursor.charFormat();
        change(f);
        m_area->setCurrentCharFormat(f);
        refreshToolbar();
        return;
    }
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    QTextDocument *doc = m_area->document();
    cursor.beginEditBlock();
    // Each fragment that overlaps [start, end) is cut to that range and changed from its own
    // format, so the selected parts keep their other properties. Example: a selection from 3 to 8
    // over fragments [0,5) and [5,10) sets 3–5 and 5–8 separately. The edit block makes it one
    // undo step.
    for (QTextBlock block = doc->findBlock(start); block.isValid() && block.position() < end; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(start, fragment.position());
            const int to = std::min(end, fragment.position() + fragment.length());
            if (from >= to)
                continue;
            QTextCharFormat f = fragment.charFormat();
            change(f);
            QTextCursor c(doc);
            c.setPosition(from);
            c.setPosition(to, QTextCursor::KeepAnchor);
            c.setCharFormat(f);
        }
    }
    cursor.endEditBlock();
    refreshToolbar();
}

void RichTextEditorWidget::forEachBlock(const std::function<void(QTextCursor &)> &change)
{
    QTextCursor cursor = m_area->textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    QTextDocument *doc = m_area->document();
    cursor.beginEditBlock();
    const QTextBlock last = doc->findBlock(end);
    // Every block from the one holding the selection start through the one holding the selection
    // end is changed; with no selection that is only the cursor's block.
    for (QTextBlock block = doc->findBlock(start); block.isValid(); block = block.next()) {
        QTextCursor c(block);
        change(c);
        if (block == last)
            break;
    }
    cursor.endEditBlock();
    refreshToolbar();
}

void RichTextEditorWidget::toggleBold()
{
    // The format at the cursor decides the direction for the whole selection. Turning bold off
    // inside a heading gives DemiBold, the heading's weight, which still reads back as not bold.
    const bool on = m_area->currentCharFormat().fontWeight() < QFont::Bold;
    const bool heading = m_area->textCursor().blockFormat().headingLevel() > 0;
    modifyChars([&](QTextCharFormat &f) { f.setFontWeight(on ? QFont::Bold : heading ? QFont::DemiBold : QFont::Normal); });
}

void RichTextEditorWidget::toggleItalic()
{
    // As with bold, the format at the cursor sets one value for the whole selection.
    const bool on = !m_area->currentCharFormat().fontItalic();
    modifyChars([&](QTextCharFormat &f) { f.setFontItalic(on); });
}

void RichTextEditorWidget::toggleUnderline()
{
    const bool on = !m_area->currentCharFormat().fontUnderline();
    modifyChars([&](QTextCharFormat &f) { f.setFontUnderline(on); });
}

void RichTextEditorWidget::toggleStrike()
{
    const bool on = !m_area->currentCharFormat().fontStrikeOut();
    modifyChars([&](QTextCharFormat &f) { f.setFontStrikeOut(on); });
}

void RichTextEditorWidget::toggleInlineCode()
{
    // applyInlineCode sets or clears the InlineCode marker together with the monospace font and
    // the fill.
    const bool on = !m_area->currentCharFormat().boolProperty(rich_text::InlineCode);
    modifyChars([&](QTextCharFormat &f) { rich_text::applyInlineCode(f, on); });
}

void RichTextEditorWidget::setLink(const QString &href)
{
    QTextCursor cursor = m_area->textCursor();
    // With no selection, the address itself is inserted as the link text. The link is then removed
    // from the current format so that text typed after it is plain. An empty address inserts
    // nothing.
    if (!cursor.hasSelection()) {
        if (href.isEmpty())
            return;
        QTextCharFormat f = cursor.charFormat();
        rich_text::applyLink(f, href);
        cursor.insertText(href, f);
        rich_text::applyLink(f, QString());
        m_area->setCurrentCharFormat(f);
        return;
    }
    // With a selection, an empty href removes the link from the selected text.
    modifyChars([&](QTextCharFormat &f) { rich_text::applyLink(f, href); });
}

QCoro::Task<void> RichTextEditorWidget::_askLink()
{
    QPointer<RichTextEditorWidget> guard(this);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("LinkDialog"));
    dialog->setWindowTitle(QStringLiteral("Link"));
    // The dialog is not deleted on close, so the field can still be read once openDialog returns;
    // deleteLater frees it afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(dialog);
    auto *caption = new QLabel(QStringLiteral("Link address"));
    auto *field = new QLineEdit;
    field->setAccessibleName(QStringLiteral("Link address"));
    field->setPlaceholderText(QStringLiteral("https://"));
    field->setText(m_area->currentCharFormat().anchorHref());
    caption->setBuddy(field);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Apply"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(caption);
    layout->addWidget(field);
    layout->addWidget(buttons);
    QPointer<QDialog> dialogGuard(dialog);
    const int result = co_await openDialog(dialog);
    // The editor or the dialog may be destroyed while the coroutine waits, and then neither may be
    // touched.
    if (!guard || !dialogGuard)
        co_return;   // the dialog (and its field) went away with its window
    const QString href = field->text().trimmed();
    dialog->deleteLater();
    if (result == QDialog::Accepted)
        setLink(href);
}

void RichTextEditorWidget::clearFormatting()
{
    // Clearing the point size also removes the size a heading gave the text.
    modifyChars([](QTextCharFormat &f) {
        f.setFontWeight(QFont::Normal);
        f.setFontItalic(false);
        f.setFontUnderline(false);
        f.setFontStrikeOut(false);
        rich_text::applyInlineCode(f, false);
        rich_text::applyLink(f, QString());
        f.clearProperty(QTextFormat::FontPointSize);
    });
    // The block pass removes list membership, heading level, code block and quote from every
    // selected block.
    forEachBlock([](QTextCursor &c) {
        removeFromList(c);
        QTextBlockFormat f = c.blockFormat();
        f.setHeadingLevel(0);
        rich_text::applyCodeBlock(f, false);
        rich_text::applyBlockquote(f, false);
        c.setBlockFormat(f);
    });
}

void RichTextEditorWidget::setHeading(int level)
{
    QTextCursor cursor = m_area->textCursor();
    // applyHeading also sets the character format on its cursor, so that cursor is set back on the
    // area to carry the new format to what is typed next.
    rich_text::applyHeading(cursor, level);
    m_area->setTextCursor(cursor);
    refreshToolbar();
}

void RichTextEditorWidget::toggleList(const QString &kind)
{
    // Checked and unchecked share the "check" group, so the Checklist button, which passes
    // "unchecked", turns the list off on any check item.
    const bool check = kind == QLatin1String("checked") || kind == QLatin1String("unchecked");
    const QString group = check ? QStringLiteral("check") : kind;
    const bool off = listKindOf(m_area->textCursor().block()) == group;
    QTextList *list = nullptr;
    forEachBlock([&](QTextCursor &c) {
        // Every block leaves its old list first. The first block then creates a new list and the
        // others join it, so the selection becomes exactly one list. Check lists use the disc
        // style.
        removeFromList(c);
        if (off)
            return;
        if (check) {
            QTextBlockFormat f = c.blockFormat();
            f.setMarker(kind == QLatin1String("checked") ? QTextBlockFormat::MarkerType::Checked
                                                          : QTextBlockFormat::MarkerType::Unchecked);
            c.setBlockFormat(f);
        }
        if (list) {
            list->add(c.block());
        } else {
            QTextListFormat lf;
            lf.setStyle(kind == QLatin1String("ordered") ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc);
            list = c.createList(lf);
        }
    });
}

void RichTextEditorWidget::toggleCodeBlock()
{
    // The cursor's block decides the direction for the whole selection.
    const bool on = !m_area->textCursor().blockFormat().hasProperty(rich_text::CodeBlock);
    forEachBlock([on](QTextCursor &c) {
        QTextBlockFormat f = c.blockFormat();
        rich_text::applyCodeBlock(f, on);
        c.setBlockFormat(f);
        QTextCharFormat chars;
        // Turning the code block on also makes the existing text and the block's character format
        // monospace, matching what deltaToDocument builds for a code-block line.
        if (on) {
            chars.setFontFixedPitch(true);
            chars.setFontFamilies({QStringLiteral("monospace")});
            c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            c.mergeCharFormat(chars);
            c.mergeBlockCharFormat(chars);
        }
    });
}

void RichTextEditorWidget::toggleBlockquote()
{
    // The cursor's block decides on or off for every selected block.
    const bool on = !m_area->textCursor().blockFormat().boolProperty(rich_text::Blockquote);
    forEachBlock([on](QTextCursor &c) {
        QTextBlockFormat f = c.blockFormat();
        rich_text::applyBlockquote(f, on);
        c.setBlockFormat(f);
    });
}

void RichTextEditorWidget::refreshToolbar()
{
    // A read-only view has no buttons to update.
    if (m_readOnly)
        return;
    const QTextCharFormat f = m_area->currentCharFormat();
    const QTextBlock block = m_area->textCursor().block();
    auto set = [this](const char *name, bool on) {
        if (QToolButton *b = m_buttons.value(QLatin1String(name))) {
            b->setChecked(on);
            // An "On" description tells screen readers the state of a checked button.
            b->setAccessibleDescription(on ? QStringLiteral("On") : QString());
        }
    };
    set("Bold", f.fontWeight() >= QFont::Bold);
    set("Italic", f.fontItalic());
    set("Underline", f.fontUnderline());
    set("Strikethrough", f.fontStrikeOut());
    set("Inline code", f.boolProperty(rich_text::InlineCode));
    const QString list = listKindOf(block);
    set("Numbered list", list == QLatin1String("ordered"));
    set("Bulleted list", list == QLatin1String("bullet"));
    set("Checklist", list == QLatin1String("check"));
    set("Code block", block.blockFormat().hasProperty(rich_text::CodeBlock));
    set("Quote", block.blockFormat().boolProperty(rich_text::Blockquote));
}

void RichTextEditorWidget::fitHeight()
{
    const int frame = 2 * m_area->frameWidth();
    // The document height is rounded to the nearest pixel, and both frame edges are added.
    const int docHeight = int(m_area->document()->size().height() + 0.5) + frame;
    // Editing clamps the height between the minimum and 640 pixels, and never below the minimum.
    // Example: with a minimum of 120 and a document of 900, the height is 640 and the area
    // scrolls. A read-only view uses at least the minimum and otherwise the full document height.
    const int height = m_readOnly ? std::max(m_minHeight, docHeight)
                                  : std::clamp(docHeight, m_minHeight, std::max(m_minHeight, kMaxEditingHeight));
    // Calling setFixedHeight causes a Resize event that runs fitHeight again; this comparison ends
    // that second pass without another change.
    if (m_area->height() != height)
        m_area->setFixedHeight(height);
}

bool RichTextEditorWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area && event->type() == QEvent::Resize)
        fitHeight();
    return QWidget::eventFilter(watched, event);
}

void RichTextEditorWidget::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    QColor line = t.divider;
    // The border is the divider colour at 30% opacity, shared by the toolbar and the text area.
    line.setAlphaF(0.3);
    const QString lineCss = line.name(QColor::HexArgb);
    if (m_toolbar) {
        const QColor tint = t.dark ? QColor(255, 255, 255, 10) : QColor(0x80, 0x80, 0x80, 15);
        m_toolbar->setStyleSheet(QStringLiteral("QFrame#RichTextToolbar { background-color: %1; border: 1px solid %2; "
                                                "border-bottom: 1px solid %2; border-top-left-radius: 8px; "
                                                "border-top-right-radius: 8px; }")
                                     .arg(tint.name(QColor::HexArgb), lineCss));
        // The toolbar has rounded top corners and the area has rounded bottom corners with no top
        // border, so the two look like one box.
        m_area->setStyleSheet(QStringLiteral("QTextEdit#RichTextArea { border: 1px solid %1; border-top: none; "
                                             "border-bottom-left-radius: 8px; border-bottom-right-radius: 8px; "
                                             "background-color: transparent; color: %2; }")
                                  .arg(lineCss, t.onSurface.name(QColor::HexArgb)));
    } else {
        m_area->setStyleSheet(QStringLiteral("QTextEdit#RichTextArea { border: none; background: transparent; "
                                             "color: %1; }")
                                  .arg(t.onSurface.name(QColor::HexArgb)));
    }
}

void RichTextEditorWidget::changeEvent(QEvent *event)
{
    // The style sheets hold colours as text, so a palette change has to rebuild them from the
    // current theme.
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}
