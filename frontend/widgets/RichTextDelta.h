#pragma once

#include <QString>
#include <optional>

#include "core/Json.h"

class QTextBlockFormat;
class QTextCharFormat;
class QTextCursor;
class QTextDocument;

// Issue descriptions are stored as text: a Delta document (a JSON array of {"insert", "attributes"}
// operations, line attributes on the "\n" that ends the line) or plain text from before rich text.
// This module converts between that text and a QTextDocument, both ways, for the formats the editor's
// toolbar makes.
namespace rich_text {

// Format properties the converter reads back. The look is set alongside them, but the look alone
// (a monospace font, a quote's margin) does not say which attribute made it.
enum Property {
    InlineCode = 0x100000 + 1,   // QTextFormat::UserProperty + 1
    CodeBlock,                   // the block's "code-block" value (true or a language name)
    Blockquote,
};

// The Delta document in `text`, or none when it is not one: not JSON, not an array, an operation
// that is not {"insert": string, "attributes"?: object}, or an attribute this editor does not know
// or with a value of the wrong type.
std::optional<Json> parseDelta(const QString &text);

// Replaces the content of `document` with `delta` (a valid Delta document).
void deltaToDocument(const Json &delta, QTextDocument *document);
// The document as a Delta document: inserts with equal attributes merged, every line ending in "\n".
Json documentToDelta(const QTextDocument *document);
// Compact JSON text of documentToDelta.
QString documentToDeltaJson(const QTextDocument *document);

// Fills `document` from stored text: empty text gives an empty document, a Delta document its
// formatted text, anything else the text itself without formatting.
void parseContent(const QString &text, QTextDocument *document);

// The look of each attribute, shared by the converter and the editor's toolbar so that what the
// toolbar makes reads back as the same Delta.
void applyInlineCode(QTextCharFormat &format, bool on);
void applyLink(QTextCharFormat &format, const QString &href);
void applyHeading(QTextCursor &cursor, int level);   // 0: normal text
void applyCodeBlock(QTextBlockFormat &format, bool on);
void applyBlockquote(QTextBlockFormat &format, bool on);

} // namespace rich_text

// The plain text of a Delta document without leading and trailing white space; any text that is not
// a Delta document is given back unchanged.
QString deltaToPlainText(const QString &text);
