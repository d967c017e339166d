// Rich text: Delta JSON to document and back, the plain-text fallback, the editor's toolbar and its
// shortcuts, handing the editor its own content back while editing, and the read-only renderer.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest/QTest>

#include "TestEnv.h"
#include "core/Json.h"
#include "widgets/RichTextDelta.h"
#include "widgets/RichTextEditorWidget.h"
#include "widgets/RichTextRenderer.h"

namespace {

// Deltas are written with "~" for the line break and "%%" for two slashes, so that the literals need
// no escapes.
QString delta(const char *text)
{
    // "~" becomes a backslash followed by n, the JSON escape, so the result is still valid JSON
    // text, and "%%" becomes two slashes.
    return QString::fromUtf8(text).replace(QLatin1Char('~'), QStringLiteral("\\n")).replace(QStringLiteral("%%"), QStringLiteral("/") + QStringLiteral("/"));
}

// Reads the text into a fresh document and writes it back as Delta JSON; an exact match with the
// input means nothing was lost or reordered.
QString roundTrip(const QString &text)
{
    QTextDocument document;
    rich_text::parseContent(text, &document);
    return rich_text::documentToDeltaJson(&document);
}

} // namespace

class TestRichText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row must be accepted by parseDelta and come back identical character for character, so
    // the writer must keep the same key order and the same merging of inserts.
    void deltaSurvivesTheDocument_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << delta(R"([{"insert":"Hello world~"}])");
        QTest::newRow("empty lines") << delta(R"([{"insert":"one~~three~"}])");
        QTest::newRow("unicode") << delta(R"([{"insert":"Ärger 😀 über~"}])");
        QTest::newRow("bold") << delta(R"([{"insert":"a "},{"insert":"b","attributes":{"bold":true}},{"insert":" c~"}])");
        QTest::newRow("italic") << delta(R"([{"insert":"x","attributes":{"italic":true}},{"insert":"~"}])");
        QTest::newRow("underline") << delta(R"([{"insert":"x","attributes":{"underline":true}},{"insert":"~"}])");
        QTest::newRow("strike") << delta(R"([{"insert":"x","attributes":{"strike":true}},{"insert":"~"}])");
        QTest::newRow("inline code") << delta(R"([{"insert":"run "},{"insert":"make","attributes":{"code":true}},{"insert":"~"}])");
        QTest::newRow("all inline") << delta(
            R"([{"insert":"x","attributes":{"bold":true,"italic":true,"underline":true,"strike":true,"code":true,"link":"https:%%a.example/"}},{"insert":"~"}])");
        QTest::newRow("link") << delta(
            R"([{"insert":"see "},{"insert":"docs","attributes":{"link":"https:%%docs.example/x?y=1"}},{"insert":"~"}])");
        // Line formats such as header, list, code-block and blockquote sit on the "~" insert that
        // ends the line, not on the line's text.
        QTest::newRow("headers") << delta(
            R"([{"insert":"Title"},{"insert":"~","attributes":{"header":1}},{"insert":"Sub"},{"insert":"~","attributes":{"header":2}},{"insert":"Small"},{"insert":"~","attributes":{"header":3}},{"insert":"body~"}])");
        QTest::newRow("bold in header") << delta(
            R"([{"insert":"A "},{"insert":"B","attributes":{"bold":true}},{"insert":"~","attributes":{"header":1}}])");
        QTest::newRow("ordered") << delta(
            R"([{"insert":"one"},{"insert":"~","attributes":{"list":"ordered"}},{"insert":"two"},{"insert":"~","attributes":{"list":"ordered"}},{"insert":"after~"}])");
        QTest::newRow("bullet then ordered") << delta(
            R"([{"insert":"a"},{"insert":"~","attributes":{"list":"bullet"}},{"insert":"b"},{"insert":"~","attributes":{"list":"ordered"}}])");
        QTest::newRow("checklist") << delta(
            R"([{"insert":"done"},{"insert":"~","attributes":{"list":"checked"}},{"insert":"todo"},{"insert":"~","attributes":{"list":"unchecked"}}])");
        // An empty list line is only a break that carries the list attribute.
        QTest::newRow("empty list item") << delta(R"([{"insert":"~","attributes":{"list":"bullet"}}])");
        QTest::newRow("code block") << delta(
            R"([{"insert":"int a;"},{"insert":"~","attributes":{"code-block":true}},{"insert":"  return;"},{"insert":"~","attributes":{"code-block":true}}])");
        QTest::newRow("blockquote") << delta(
            R"([{"insert":"quoted "},{"insert":"bold","attributes":{"bold":true}},{"insert":"~","attributes":{"blockquote":true}}])");
    }
    void deltaSurvivesTheDocument()
    {
        QFETCH(QString, text);
        QVERIFY(rich_text::parseDelta(text));
        QCOMPARE(roundTrip(text), text);
    }

    void unmergedDeltaComesBackMerged()
    {
        // Adjacent inserts with the same attributes come back as one: "a" and "b" merge into
        // "ab~".
        QCOMPARE(roundTrip(delta(R"([{"insert":"a"},{"insert":"b"},{"insert":"~"}])")), delta(R"([{"insert":"ab~"}])"));
        // A document that does not end its last line still reads; the line gets its break.
        QCOMPARE(roundTrip(delta(R"([{"insert":"no break"}])")), delta(R"([{"insert":"no break~"}])"));
        // Empty content still yields a single line break.
        QCOMPARE(roundTrip(QString()), delta(R"([{"insert":"~"}])"));
    }

    // Each row is rejected by parseDelta: not JSON, not a list, items without insert text, an
    // unknown attribute, a header that is not a small number, an embed, a retain, or JSON that is
    // cut off.
    void malformedTextIsShownAsItself_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("prose") << QStringLiteral("Just some words, [not] JSON");
        QTest::newRow("object") << QStringLiteral("{\"insert\":\"x\"}");
        QTest::newRow("numbers") << QStringLiteral("[1,2,3]");
        QTest::newRow("unknown attribute") << delta(R"([{"insert":"x","attributes":{"color":"red"}},{"insert":"~"}])");
        QTest::newRow("wrong value type") << delta(R"([{"insert":"x~","attributes":{"header":"big"}}])");
        // Header 9 is refused, while levels 1 to 3 are accepted in the round-trip rows.
        QTest::newRow("header out of range") << delta(R"([{"insert":"x~","attributes":{"header":9}}])");
        QTest::newRow("embed") << QStringLiteral("[{\"insert\":{\"image\":\"a.png\"}}]");
        QTest::newRow("retain") << QStringLiteral("[{\"retain\":3}]");
        QTest::newRow("cut short") << QStringLiteral("[{\"insert\":\"x");
    }
    void malformedTextIsShownAsItself()
    {
        QFETCH(QString, text);
        QVERIFY(!rich_text::parseDelta(text));
        QTextDocument document;
        rich_text::parseContent(text, &document);
        // Rejected text goes into the document verbatim, and deltaToPlainText returns it unchanged
        // as well.
        QCOMPARE(document.toPlainText(), text);
        QCOMPARE(deltaToPlainText(text), text);
        // Editing it reports a Delta that holds the text.
        const std::optional<Json> back = rich_text::parseDelta(rich_text::documentToDeltaJson(&document));
        QVERIFY(back);
        // The Delta written from that document reads back, and its plain text is the original
        // without surrounding blanks.
        QCOMPARE(deltaToPlainText(rich_text::documentToDeltaJson(&document)), text.trimmed());
    }

    void plainTextOfDelta()
    {
        QCOMPARE(deltaToPlainText(delta(R"([{"insert":"word","attributes":{"bold":true}},{"insert":"~"}])")),
                 QStringLiteral("word"));
        // The result is trimmed and joined by line, with formatting dropped: the leading blanks of
        // "  a" and the final break disappear, giving "a\nb".
        QCOMPARE(deltaToPlainText(delta(R"([{"insert":"  a~"},{"insert":"b"},{"insert":"~","attributes":{"list":"bullet"}}])")),
                 QStringLiteral("a\nb"));
        // Text that is not a Delta comes back as it is, and empty text gives empty text.
        QCOMPARE(deltaToPlainText(QStringLiteral("plain text")), QStringLiteral("plain text"));
        QCOMPARE(deltaToPlainText(QString()), QString());
    }

    // Everything the toolbar makes reads back as the same Delta.
    void toolbarMakesDeltas_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Bold") << "Bold" << delta(R"([{"insert":"ab "},{"insert":"cd","attributes":{"bold":true}},{"insert":"~"}])");
        QTest::newRow("Italic") << "Italic" << delta(R"([{"insert":"ab "},{"insert":"cd","attributes":{"italic":true}},{"insert":"~"}])");
        QTest::newRow("Underline") << "Underline" << delta(R"([{"insert":"ab "},{"insert":"cd","attributes":{"underline":true}},{"insert":"~"}])");
        QTest::newRow("Strikethrough") << "Strikethrough" << delta(R"([{"insert":"ab "},{"insert":"cd","attributes":{"strike":true}},{"insert":"~"}])");
        QTest::newRow("Inline code") << "Inline code" << delta(R"([{"insert":"ab "},{"insert":"cd","attributes":{"code":true}},{"insert":"~"}])");
        QTest::newRow("Link") << "Link" << delta(R"([{"insert":"ab "},{"insert":"cd","attributes":{"link":"https:%%x.example/"}},{"insert":"~"}])");
        QTest::newRow("Heading 2") << "Heading 2" << delta(R"([{"insert":"ab cd"},{"insert":"~","attributes":{"header":2}}])");
        QTest::newRow("Numbered list") << "Numbered list" << delta(R"([{"insert":"ab cd"},{"insert":"~","attributes":{"list":"ordered"}}])");
        QTest::newRow("Bulleted list") << "Bulleted list" << delta(R"([{"insert":"ab cd"},{"insert":"~","attributes":{"list":"bullet"}}])");
        QTest::newRow("Checklist") << "Checklist" << delta(R"([{"insert":"ab cd"},{"insert":"~","attributes":{"list":"unchecked"}}])");
        QTest::newRow("Code block") << "Code block" << delta(R"([{"insert":"ab cd"},{"insert":"~","attributes":{"code-block":true}}])");
        QTest::newRow("Quote") << "Quote" << delta(R"([{"insert":"ab cd"},{"insert":"~","attributes":{"blockquote":true}}])");
        QTest::newRow("Bold then clear") << "Bold,Clear formatting" << delta(R"([{"insert":"ab cd~"}])");
        QTest::newRow("Quote then clear") << "Quote,Clear formatting" << delta(R"([{"insert":"ab cd~"}])");
        QTest::newRow("Bold twice") << "Bold,Bold" << delta(R"([{"insert":"ab cd~"}])");
        QTest::newRow("Heading 1 then normal") << "Heading 1,Normal" << delta(R"([{"insert":"ab cd~"}])");
        QTest::newRow("Bulleted list twice") << "Bulleted list,Bulleted list" << delta(R"([{"insert":"ab cd~"}])");
        QTest::newRow("Bold in a quote") << "Quote,Bold" << delta(R"([{"insert":"ab "},{"insert":"cd","attributes":{"bold":true}},{"insert":"~","attributes":{"blockquote":true}}])");
    }
    void toolbarMakesDeltas()
    {
        QFETCH(QString, action);
        QFETCH(QString, expected);
        // Collects every Delta the change callback receives, in order.
        QStringList reported;
        // With false as the third argument the editor is editable and has a toolbar; the fourth
        // argument is the placeholder and the fifth a lower bound on the text area's height, as
        // the other tests check.
        RichTextEditorWidget editor(QString(), [&](const QString &json) { reported << json; }, false, QStringLiteral("Write"), 200);
        QTextEdit *area = editor.textArea();
        QTest::keyClicks(area, QStringLiteral("ab cd"));
        QTextCursor c = area->textCursor();
        // Positions 3 to 5 select "cd", so inline actions touch only those two letters, while line
        // actions cover the whole of "ab cd".
        c.setPosition(3);
        c.setPosition(5, QTextCursor::KeepAnchor);
        area->setTextCursor(c);
        for (const QString &step : action.split(QLatin1Char(','))) {
            // Link and heading are set through setLink and setHeading rather than clicked; mid(8)
            // drops "Heading " to leave the level, and level 0 returns the line to normal text.
            if (step == QLatin1String("Link"))
                editor.setLink(delta("https:%%x.example/"));
            else if (step.startsWith(QLatin1String("Heading ")))
                editor.setHeading(step.mid(8).toInt());
            else if (step == QLatin1String("Normal"))
                editor.setHeading(0);
            else
                editor.toolbarButton(step)->click();
        }
        // The Delta read from the editor, the last one reported to the callback and its own round
        // trip must all agree.
        QCOMPARE(editor.deltaJson(), expected);
        QCOMPARE(reported.last(), expected);
        QCOMPARE(roundTrip(expected), expected);
    }

    void toolbarButtonsAreNamed()
    {
        RichTextEditorWidget editor(QString(), {}, false, QStringLiteral("Write"), 200);
        // Buttons are found by accessible name, and the count check below makes these fifteen the
        // only tool buttons.
        const QStringList names = {"Undo", "Redo", "Bold", "Italic", "Underline", "Strikethrough", "Inline code",
                                   "Clear formatting", "Heading style", "Numbered list", "Bulleted list", "Checklist",
                                   "Code block", "Quote", "Link"};
        QList<QToolButton *> inOrder;
        for (const QString &name : names) {
            QToolButton *b = editor.toolbarButton(name);
            QVERIFY2(b, qPrintable(name));
            QCOMPARE(b->accessibleName(), name);
            inOrder << b;
        }
        QCOMPARE(editor.findChildren<QToolButton *>().size(), names.size());
        // The tooltip includes the shortcut.
        QVERIFY(editor.toolbarButton(QStringLiteral("Bold"))->toolTip().contains(QStringLiteral("Ctrl+B")));
        // A read-only editor has no toolbar buttons at all.
        RichTextEditorWidget display(QStringLiteral("x"), {}, true, QString(), 40);
        QVERIFY(display.findChildren<QToolButton *>().isEmpty());
    }

    void shortcutsFormatAndUndo()
    {
        QStringList reported;
        RichTextEditorWidget editor(QString(), [&](const QString &json) { reported << json; }, false, QString(), 200);
        // The window has to be shown and active before key shortcuts reach the editor.
        editor.resize(500, 300);
        editor.show();
        editor.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        QTextEdit *area = editor.textArea();
        area->setFocus();
        QTest::keyClicks(area, QStringLiteral("a"));
        // With nothing selected, the three shortcuts set the format for the next character typed,
        // so only "b" carries them.
        QTest::keyClick(area, Qt::Key_B, Qt::ControlModifier);
        QTest::keyClick(area, Qt::Key_I, Qt::ControlModifier);
        QTest::keyClick(area, Qt::Key_U, Qt::ControlModifier);
        QTest::keyClicks(area, QStringLiteral("b"));
        const QString formatted = delta(R"([{"insert":"a"},{"insert":"b","attributes":{"bold":true,"italic":true,"underline":true}},{"insert":"~"}])");
        QCOMPARE(editor.deltaJson(), formatted);
        // One undo removes "b" together with its formatting, leaving "a~".
        QTest::keyClick(area, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(editor.deltaJson(), delta(R"([{"insert":"a~"}])"));
        // Ctrl+Shift+Z redoes, and the restored state is reported to the callback again.
        QTest::keyClick(area, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(editor.deltaJson(), formatted);
        QCOMPARE(reported.last(), formatted);
    }

    void contentFromOutside()
    {
        // Empty: the placeholder shows; prose: shown as itself and the first change reports a Delta.
        QStringList reported;
        // Empty content leaves the document empty so the placeholder shows, and the last argument
        // becomes a minimum height.
        RichTextEditorWidget empty(QString(), {}, false, QStringLiteral("Add a description\u2026"), 400);
        QVERIFY(empty.textArea()->document()->isEmpty());
        QCOMPARE(empty.textArea()->placeholderText(), QStringLiteral("Add a description\u2026"));
        QVERIFY(empty.textArea()->minimumHeight() >= 400);

        RichTextEditorWidget prose(QStringLiteral("Old prose"), [&](const QString &json) { reported << json; }, false,
                                   QString(), 200);
        // Prose that is not a Delta is shown as plain text, and loading it reports nothing.
        QCOMPARE(prose.textArea()->toPlainText(), QStringLiteral("Old prose"));
        QVERIFY(reported.isEmpty());
        prose.textArea()->moveCursor(QTextCursor::End);
        QTest::keyClicks(prose.textArea(), QStringLiteral("!"));
        // The first edit reports exactly one Delta holding the whole text, so the prose is now
        // stored as a Delta.
        QCOMPARE(reported, QStringList{delta(R"([{"insert":"Old prose!~"}])")});
    }

    // A parent that hands back what the editor reported (or the same text written another way) keeps
    // the cursor and the undo history; other content replaces the document.
    void handingBackItsOwnContentKeepsCursorAndUndo()
    {
        QString stored = QStringLiteral("first line");
        // The callback writes into stored, so stored always holds the latest reported Delta.
        RichTextEditorWidget editor(stored, [&](const QString &json) { stored = json; }, false, QString(), 200);
        QTextEdit *area = editor.textArea();
        area->moveCursor(QTextCursor::End);
        QTest::keyClicks(area, QStringLiteral(" more"));
        QTextCursor c = area->textCursor();
        c.setPosition(3);
        area->setTextCursor(c);
        QVERIFY(area->document()->isUndoAvailable());

        // Handing back the Delta it reported keeps cursor position 3 and the undo history.
        editor.setContent(stored);
        QCOMPARE(area->textCursor().position(), 3);
        QVERIFY(area->document()->isUndoAvailable());
        editor.setContent(QStringLiteral("first line more"));   // the same document as plain text
        QCOMPARE(area->textCursor().position(), 3);
        QVERIFY(area->document()->isUndoAvailable());

        editor.setContent(QStringLiteral("first line"));   // what it was given first: not the document any more
        QCOMPARE(area->toPlainText(), QStringLiteral("first line"));
        // Different content replaces the document, which clears the undo history.
        QVERIFY(!area->document()->isUndoAvailable());
    }

    void pastedHtmlKeepsOnlyWhatADeltaSays()
    {
        RichTextEditorWidget editor(QString(), {}, false, QString(), 200);
        // The clipboard takes ownership of the mime data once it is set.
        auto *mime = new QMimeData;
        mime->setHtml(QStringLiteral("<p><b>bold</b> <span style=\"color:red;font-size:40px\">red</span></p>"));
        QGuiApplication::clipboard()->setMimeData(mime);
        editor.textArea()->paste();
        // Bold survives the paste, while the colour and font size are dropped because a Delta has
        // no attribute for them.
        QCOMPARE(editor.deltaJson(), delta(R"([{"insert":"bold","attributes":{"bold":true}},{"insert":" red~"}])"));
    }

    void renderer()
    {
        // Empty content gives no display editor, only a label.
        RichTextRenderer empty{QString()};
        QVERIFY(!empty.display());
        auto *label = empty.findChild<QLabel *>();
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("No description"));
        // That label is styled in italics.
        QVERIFY(label->styleSheet().contains(QStringLiteral("italic")));

        RichTextRenderer shown(delta(R"([{"insert":"Hi","attributes":{"bold":true}},{"insert":"~"}])"));
        QVERIFY(shown.display());
        // A non-empty description is shown in a read-only editor whose text area is also read-only
        // and which has no toolbar buttons.
        QVERIFY(shown.display()->isReadOnly());
        QVERIFY(shown.display()->textArea()->isReadOnly());
        QCOMPARE(shown.display()->textArea()->toPlainText(), QStringLiteral("Hi"));
        QVERIFY(shown.findChildren<QToolButton *>().isEmpty());
        // A JSON object is not a Delta, so it is shown as its own text.
        RichTextRenderer object(QStringLiteral("{\"a\":1}"));
        QCOMPARE(object.display()->textArea()->toPlainText(), QStringLiteral("{\"a\":1}"));
    }
};

VELMORA_TEST_MAIN(TestRichText)
#include "tst_richtext.moc"
