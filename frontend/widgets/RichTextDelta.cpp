/*
 * Converts between Delta JSON text and a QTextDocument, in both directions. parseDelta checks the
 * whole structure up front, so the later steps can read "insert" and attribute values without
 * checking them again. deltaToDocument first splits the operations into lines, each taking its
 * attributes from the "\n" that ends it, and then builds blocks, lists and character formats from
 * those lines. documentToDelta walks the blocks and their fragments and turns formats back into
 * attributes; it relies on the marker properties that the apply* helpers set next to each look.
 * Both loading paths turn undo off while they fill the document and then mark it as unmodified.
 */
#include "widgets/RichTextDelta.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

namespace rich_text {

namespace {

// The link colour and the code fill are only looks; the reverse conversion never reads them back.
const QColor kLinkColor(0x21, 0x96, 0xF3);
const QColor kCodeFill(0x80, 0x80, 0x80, 0x30);
// The left margin, in pixels, that applyBlockquote sets for a quote; turning the quote off sets
// the margin back to 0.
constexpr int kQuoteIndentPx = 16;

// Delta carries inline keys on text runs and block keys on the "\n" that ends a line; effective()
// uses these two lists to sort an operation's attributes into one group or the other.
const char *const kInlineKeys[] = {"bold", "italic", "underline", "strike", "code", "link"};
const char *const kBlockKeys[] = {"header", "list", "code-block", "blockquote"};

bool isInlineKey(const std::string &key)
{
    for (const char *k : kInlineKeys)
        if (key == k)
            return true;
    return false;
}

bool isBlockKey(const std::string &key)
{
    for (const char *k : kBlockKeys)
        if (key == k)
            return true;
    return false;
}

// Type rules for each known key. Any other key fails, and then parseDelta rejects the whole
// document. For example, {"header": 7} and {"header": "2"} both fail, while "code-block" accepts
// true or a language-name string.
bool validAttribute(const std::string &key, const Json &value)
{
    if (key == "bold" || key == "italic" || key == "underline" || key == "strike" || key == "code"
        || key == "blockquote")
        return value.is_boolean();
    if (key == "link")
        return value.is_string();
    if (key == "header")
        return value.is_number_integer() && value.get<qint64>() >= 1 && value.get<qint64>() <= 6;
    if (key == "list") {
        if (!value.is_string())
            return false;
        const std::string v = value.get<std::string>();
        return v == "ordered" || v == "bullet" || v == "checked" || v == "unchecked";
    }
    if (key == "code-block")
        return value.is_boolean() || value.is_string();
    return false;
}

// The attributes with a value that means something: "false" is the same as absent.
Json effective(const Json &attributes, bool block)
{
    // Attributes that are not an object, such as null, give {}. Example:
    // {"bold":true,"italic":false,"header":2} gives {"bold":true} when block is false and
    // {"header":2} when block is true.
    Json out = Json::object();
    if (!attributes.is_object())
        return out;
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        if ((block ? isBlockKey(it.key()) : isInlineKey(it.key())) && !(it->is_boolean() && !it->get<bool>()))
            out[it.key()] = *it;
    }
    return out;
}

// Checked and unchecked lines share the group "check", so a run of mixed check items becomes one
// QTextList. The result is empty when there is no "list" key, and the value must be a string,
// which parseDelta has already ensured.
QString listGroup(const Json &blockAttrs)
{
    auto it = blockAttrs.find("list");
    if (it == blockAttrs.end())
        return {};
    const QString v = toQString(it->get<std::string>());
    return v == QLatin1String("checked") || v == QLatin1String("unchecked") ? QStringLiteral("check") : v;
}

// One piece of a line's text, never containing "\n", with the inline attributes of the operation
// it came from.
struct Run
{
    QString text;
    Json attributes;
};

// The attributes start as an empty object, so lookups on a line that no "\n" closed (the last one)
// still work.
struct Line
{
    QList<Run> runs;
    Json attributes = Json::object();
};

// Heading sizes scale from this value. A pixel-sized font is converted at 72/96, so 12 px gives 9
// pt; with no size at all the base is 10 pt.
qreal basePointSize(const QTextDocument *document)
{
    const QFont f = document->defaultFont();
    if (f.pointSizeF() > 0)
        return f.pointSizeF();
    return f.pixelSize() > 0 ? f.pixelSize() * 0.75 : 10.0;
}

// With a 10 pt base, level 1 gives 16 pt and level 2 gives 13.5 pt; level 4 and above all give
// 10.5 pt.
qreal headingFactor(int level)
{
    switch (level) {
    case 1: return 1.6;
    case 2: return 1.35;
    case 3: return 1.17;
    default: return 1.05;
    }
}

// Heading text that is not bold gets DemiBold, which stays below the Bold threshold in
// inlineAttributes, so a heading's weight never reads back as "bold". Inline code is skipped
// inside a code block, whose whole line is already monospace.
QTextCharFormat inlineFormat(const Json &attrs, int heading, bool codeBlock, qreal basePt)
{
    QTextCharFormat f;
    if (attrs.contains("bold"))
        f.setFontWeight(QFont::Bold);
    else if (heading > 0)
        f.setFontWeight(QFont::DemiBold);
    if (attrs.contains("italic"))
        f.setFontItalic(true);
    if (attrs.contains("underline"))
        f.setFontUnderline(true);
    if (attrs.contains("strike"))
        f.setFontStrikeOut(true);
    if (attrs.contains("code") && !codeBlock)
        applyInlineCode(f, true);
    if (auto it = attrs.find("link"); it != attrs.end())
        applyLink(f, toQString(it->get<std::string>()));
    if (heading > 0)
        f.setFontPointSize(basePt * headingFactor(heading));
    if (codeBlock) {
        f.setFontFixedPitch(true);
        f.setFontFamilies({QStringLiteral("monospace")});
    }
    return f;
}

// Reverses inlineFormat. Size, colour and font family are not read, because they are only the
// looks of headings, links and code. Code is dropped inside a code block to match inlineFormat,
// and a link is kept only when the fragment is an anchor with a non-empty href.
Json inlineAttributes(const QTextCharFormat &f, bool inCodeBlock)
{
    Json a = Json::object();
    if (f.fontWeight() >= QFont::Bold)
        a["bold"] = true;
    if (f.fontItalic())
        a["italic"] = true;
    if (f.fontUnderline())
        a["underline"] = true;
    if (f.fontStrikeOut())
        a["strike"] = true;
    if (!inCodeBlock && f.boolProperty(InlineCode))
        a["code"] = true;
    if (f.isAnchor() && !f.anchorHref().isEmpty())
        a["link"] = toStd(f.anchorHref());
    return a;
}

// The checkbox marker is tested before the list style, so any check item reads as checked or
// unchecked whatever its style is. A list with the decimal style reads as ordered, and every other
// style reads as bullet. A string code-block value is kept as the language name; any other value
// becomes true.
Json blockAttributes(const QTextBlock &block)
{
    const QTextBlockFormat f = block.blockFormat();
    Json a = Json::object();
    if (f.headingLevel() > 0)
        a["header"] = f.headingLevel();
    if (QTextList *list = block.textList()) {
        if (f.marker() == QTextBlockFormat::MarkerType::Checked)
            a["list"] = "checked";
        else if (f.marker() == QTextBlockFormat::MarkerType::Unchecked)
            a["list"] = "unchecked";
        else if (list->format().style() == QTextListFormat::ListDecimal)
            a["list"] = "ordered";
        else
            a["list"] = "bullet";
    }
    if (f.hasProperty(CodeBlock)) {
        const QVariant v = f.property(CodeBlock);
        if (v.typeId() == QMetaType::QString)
            a["code-block"] = toStd(v.toString());
        else
            a["code-block"] = true;
    }
    if (f.boolProperty(Blockquote))
        a["blockquote"] = true;
    return a;
}

// Joins text onto the last operation when the attributes are equal, treating a missing
// "attributes" key as {}. Example: "hi" with no attributes followed by a plain "\n" gives one
// {"insert":"hi\n"}. Empty text adds nothing, and empty attributes leave out the "attributes" key.
void append(Json &ops, const QString &text, const Json &attributes)
{
    if (text.isEmpty())
        return;
    if (!ops.empty()) {
        Json &last = ops.back();
        const Json none = Json::object();
        const Json &lastAttrs = last.contains("attributes") ? last["attributes"] : none;
        if (lastAttrs == attributes) {
            last["insert"] = last["insert"].get<std::string>() + toStd(text);
            return;
        }
    }
    Json op = Json::object();
    op["insert"] = toStd(text);
    if (!attributes.empty())
        op["attributes"] = attributes;
    ops.push_back(std::move(op));
}

} // namespace

// A throw from parseJson means the text is not JSON. An "attributes" value of null is accepted,
// any key other than "insert" and "attributes" rejects the document, and a non-string insert
// rejects it too.
std::optional<Json> parseDelta(const QString &text)
{
    Json value;
    try {
        value = parseJson(text.toUtf8());
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (!value.is_array())
        return std::nullopt;
    for (const Json &op : value) {
        if (!op.is_object())
            return std::nullopt;
        auto insert = op.find("insert");
        if (insert == op.end() || !insert->is_string())
            return std::nullopt;
        for (auto it = op.begin(); it != op.end(); ++it) {
            if (it.key() == "insert")
                continue;
            if (it.key() != "attributes")
                return std::nullopt;
            if (it->is_null())
                continue;
            if (!it->is_object())
                return std::nullopt;
            for (auto a = it->begin(); a != it->end(); ++a)
                if (!validAttribute(a.key(), *a))
                    return std::nullopt;
        }
    }
    return value;
}

void deltaToDocument(const Json &delta, QTextDocument *document)
{
    // Lines first: the text runs of each line and the attributes of the "\n" that ends it.
    QList<Line> lines(1);
    for (const Json &op : delta) {
        const QString text = toQString(op["insert"].get<std::string>());
        const Json attributes = op.contains("attributes") ? op["attributes"] : Json::object();
        const Json inlineAttrs = effective(attributes, false);
        const Json lineAttrs = effective(attributes, true);
        qsizetype start = 0;
        // The test uses <= so that text ending in "\n" closes its line and then stops. Example:
        // "a\nb" adds run "a", closes that line with this operation's line attributes, starts a
        // new line and adds run "b". After a trailing "\n", start equals the size, the piece is
        // empty and indexOf finds nothing, so the loop ends.
        while (start <= text.size()) {
            const qsizetype nl = text.indexOf(QLatin1Char('\n'), start);
            const QString piece = text.mid(start, nl < 0 ? -1 : nl - start);
            if (!piece.isEmpty())
                lines.last().runs.append({piece, inlineAttrs});
            if (nl < 0)
                break;
            lines.last().attributes = lineAttrs;
            lines.append(Line());
            start = nl + 1;
        }
    }
    // The "\n" that ends the last line ends the document; nothing follows it.
    if (lines.size() > 1 && lines.last().runs.isEmpty())
        lines.removeLast();

    // Loading must not become an undo step, so undo is turned off here and its earlier state is
    // restored at the end.
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    document->clear();
    const qreal basePt = basePointSize(document);
    QTextCursor cursor(document);
    QTextList *list = nullptr;
    QString group;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        const Json &a = line.attributes;
        // parseDelta has already limited "header" to an integer from 1 to 6.
        const int heading = a.contains("header") ? a["header"].get<int>() : 0;
        const bool codeBlock = a.contains("code-block");
        QTextBlockFormat blockFormat;
        if (heading > 0)
            blockFormat.setHeadingLevel(heading);
        if (codeBlock) {
            applyCodeBlock(blockFormat, true);
            // A language name replaces the true that applyCodeBlock stored, and blockAttributes
            // reads that string back.
            if (a["code-block"].is_string())
                blockFormat.setProperty(CodeBlock, toQString(a["code-block"].get<std::string>()));
        }
        if (a.contains("blockquote"))
            applyBlockquote(blockFormat, true);
        const QString listKind = a.contains("list") ? toQString(a["list"].get<std::string>()) : QString();
        if (listKind == QLatin1String("checked"))
            blockFormat.setMarker(QTextBlockFormat::MarkerType::Checked);
        else if (listKind == QLatin1String("unchecked"))
            blockFormat.setMarker(QTextBlockFormat::MarkerType::Unchecked);

        // This becomes the block's character format, so an empty heading or code line keeps its
        // size or monospace font, and so does text typed at the start of the line.
        const QTextCharFormat lineChars = inlineFormat(Json::object(), heading, codeBlock, basePt);
        // After clear() the document still has one empty block; the first line reuses it and every
        // later line inserts a new one.
        if (i == 0) {
            cursor.setBlockFormat(blockFormat);
            cursor.setBlockCharFormat(lineChars);
        } else {
            cursor.insertBlock(blockFormat, lineChars);
        }
        // Consecutive lines of the same group join one QTextList. A line without a list, or a line
        // of another group, ends it. Example: ordered, ordered, plain, ordered gives the numbers
        // 1, 2 and then 1 again.
        const QString lineGroup = listGroup(a);
        if (lineGroup.isEmpty()) {
            list = nullptr;
        } else if (list && lineGroup == group) {
            list->add(cursor.block());
        } else {
            QTextListFormat listFormat;
            listFormat.setStyle(lineGroup == QLatin1String("ordered") ? QTextListFormat::ListDecimal
                                                                       : QTextListFormat::ListDisc);
            list = cursor.createList(listFormat);
            group = lineGroup;
        }
        // Each run combines its own attributes with the heading size and code font of its line.
        for (const Run &run : line.runs)
            cursor.insertText(run.text, inlineFormat(run.attributes, heading, codeBlock, basePt));
    }
    document->setUndoRedoEnabled(undo);
    // Right after loading, the document counts as unchanged.
    document->setModified(false);
}

Json documentToDelta(const QTextDocument *document)
{
    Json ops = Json::array();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Whether the block is a code block decides whether a fragment's code property is dropped.
        const bool codeBlock = block.blockFormat().hasProperty(CodeBlock);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            QString text = fragment.text();
            // Object placeholders, such as images, cannot be written as a string insert, so they
            // are removed. A soft line break becomes "\n", so it starts a separate line when the
            // text is loaded again.
            text.remove(QChar::ObjectReplacementCharacter);
            text.replace(QChar::LineSeparator, QLatin1Char('\n'));
            append(ops, text, inlineAttributes(fragment.charFormat(), codeBlock));
        }
        // Every block ends with its own "\n" carrying the block's attributes, including the last
        // block.
        append(ops, QStringLiteral("\n"), blockAttributes(block));
    }
    return ops;
}

QString documentToDeltaJson(const QTextDocument *document)
{
    return QString::fromUtf8(dumpJson(documentToDelta(document)));
}

// Empty text skips parsing and goes through setPlainText, which leaves an empty document. Text
// that is not a valid Delta is shown unformatted.
void parseContent(const QString &text, QTextDocument *document)
{
    if (!text.isEmpty()) {
        if (std::optional<Json> delta = parseDelta(text)) {
            deltaToDocument(*delta, document);
            return;
        }
    }
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    document->setPlainText(text);
    document->setUndoRedoEnabled(undo);
    document->setModified(false);
}

// Turning code on sets the InlineCode marker as well as the look; turning it off clears the
// marker, the font family, fixed pitch and the background.
void applyInlineCode(QTextCharFormat &format, bool on)
{
    if (on) {
        format.setProperty(InlineCode, true);
        format.setFontFixedPitch(true);
        format.setFontFamilies({QStringLiteral("monospace")});
        format.setBackground(kCodeFill);
    } else {
        format.clearProperty(InlineCode);
        format.clearProperty(QTextFormat::FontFixedPitch);
        format.clearProperty(QTextFormat::FontFamilies);
        format.clearBackground();
    }
}

// An empty href removes the anchor, the href and the foreground colour.
void applyLink(QTextCharFormat &format, const QString &href)
{
    if (!href.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(href);
        format.setForeground(kLinkColor);
    } else {
        format.clearProperty(QTextFormat::IsAnchor);
        format.clearProperty(QTextFormat::AnchorHref);
        format.clearForeground();
    }
}

// Works through every block from the one holding the selection start up to and including the one
// holding the selection end. The whole change sits in one edit block, so it is a single undo step.
// Level 0 clears the point size, so the text goes back to the default font.
void applyHeading(QTextCursor &cursor, int level)
{
    QTextDocument *document = cursor.document();
    const qreal basePt = basePointSize(document);
    const int startPos = cursor.selectionStart();
    const int endPos = cursor.selectionEnd();
    QTextBlock block = document->findBlock(startPos);
    const QTextBlock last = document->findBlock(endPos);
    cursor.beginEditBlock();
    while (block.isValid()) {
        QTextCursor c(block);
        QTextBlockFormat bf = block.blockFormat();
        bf.setHeadingLevel(level);
        c.setBlockFormat(bf);
        // Size and, for text that is not bold, a semi-bold weight: a heading's look that reads back
        // as no inline attribute.
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        auto restyle = [&](QTextCharFormat f) {
            if (level > 0) {
                f.setFontPointSize(basePt * headingFactor(level));
                // Bold text stays bold, and other text takes the heading weight, or Normal at
                // level 0.
                if (f.fontWeight() < QFont::Bold)
                    f.setFontWeight(QFont::DemiBold);
            } else {
                f.clearProperty(QTextFormat::FontPointSize);
                if (f.fontWeight() < QFont::Bold)
                    f.setFontWeight(QFont::Normal);
            }
            return f;
        };
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCursor fc(document);
            fc.setPosition(fragment.position());
            fc.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            fc.setCharFormat(restyle(fragment.charFormat()));
        }
        QTextCursor bc(block);
        // The block's own character format is restyled too, so an empty heading line still has the
        // heading's look.
        bc.setBlockCharFormat(restyle(block.charFormat()));
        if (block == last)
            break;
        block = block.next();
    }
    cursor.endEditBlock();
    // What is typed next takes the heading's look.
    cursor.setCharFormat(cursor.block().charFormat());
}

// Non-breakable lines stop code from wrapping; CodeBlock is the marker that blockAttributes reads.
void applyCodeBlock(QTextBlockFormat &format, bool on)
{
    if (on) {
        format.setProperty(CodeBlock, true);
        format.setBackground(kCodeFill);
        format.setNonBreakableLines(true);
    } else {
        format.clearProperty(CodeBlock);
        format.clearBackground();
        format.setNonBreakableLines(false);
    }
}

void applyBlockquote(QTextBlockFormat &format, bool on)
{
    if (on) {
        format.setProperty(Blockquote, true);
        // Qt's own quote level goes alongside the Blockquote marker and the margin.
        format.setProperty(QTextFormat::BlockQuoteLevel, 1);
        format.setLeftMargin(kQuoteIndentPx);
    } else {
        format.clearProperty(Blockquote);
        format.clearProperty(QTextFormat::BlockQuoteLevel);
        format.setLeftMargin(0);
    }
}

} // namespace rich_text

// Attributes are dropped and the inserts are joined. Example: [{"insert":"Fix\n"}] gives "Fix".
// Text that is not a Delta document comes back untrimmed.
QString deltaToPlainText(const QString &text)
{
    const std::optional<Json> delta = rich_text::parseDelta(text);
    if (!delta)
        return text;
    QString plain;
    for (const Json &op : *delta)
        plain += toQString(op["insert"].get<std::string>());
    return plain.trimmed();
}
