// Loads a formatted description of about 50 KB (paragraphs with bold and links, headings, bulleted
// and checked lists, code blocks) into the rich-text editor and prints what one keystroke costs,
// from the key event to the Delta JSON handed to the change callback: median and worst of the
// rounds, against the 16 ms of one frame. Also the time to open the description in the editor.
//   bench-editor [rounds]
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/Json.h"
#include "widgets/RichTextEditorWidget.h"

namespace {

// Appends whole sections until the inserted text reaches targetBytes. Only insert strings are
// counted, so the JSON is larger than the target, which is why main prints its real size. Each
// section has a heading, a paragraph with bold and a link, three list items (the third checked)
// and a code block.
QString description(int targetBytes)
{
    Json ops = Json::array();
    int bytes = 0;
    int n = 0;
    auto add = [&](Json op) {
        // get<std::string> needs every op's insert to be a string, as every op added here is.
        bytes += int(op["insert"].get<std::string>().size());
        ops.push_back(std::move(op));
    };
    while (bytes < targetBytes) {
        ++n;
        add({{"insert", "Section " + std::to_string(n)}});
        add({{"insert", "\n"}, {"attributes", {{"header", 2}}}});
        add({{"insert", "The checkout page fails when the address form is submitted twice; "}});
        add({{"insert", "see the log"}, {"attributes", {{"bold", true}}}});
        add({{"insert", " and the "}});
        add({{"insert", "status page"}, {"attributes", {{"link", "https://status.example/" + std::to_string(n)}}}});
        add({{"insert", " for the times it happened.\n"}});
        for (int i = 0; i < 3; ++i) {
            add({{"insert", "Step " + std::to_string(i + 1) + " of the reproduction"}});
            add({{"insert", "\n"}, {"attributes", {{"list", i == 2 ? "checked" : "bullet"}}}});
        }
        add({{"insert", "if (form.submitted) return;"}});
        add({{"insert", "\n"}, {"attributes", {{"code-block", true}}}});
    }
    return QString::fromUtf8(dumpJson(ops));
}

// Takes the vector by value because it sorts it. For an even count the median is the upper middle
// value: 40 rounds give ms[20].
void report(const char *what, std::vector<double> ms, double target)
{
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("%-44s median %7.2f ms  worst %7.2f ms  (target <= %.0f ms) %s\n", what, median, ms.back(), target,
                median <= target ? "ok" : "SLOW");
}

} // namespace

int main(int argc, char **argv)
{
    // An existing platform choice is kept; otherwise offscreen.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Defaults to 40 rounds, with at least 1.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 40;
    const QString content = description(50 * 1024);
    std::printf("description: %lld bytes of Delta JSON\n", static_cast<long long>(content.toUtf8().size()));

    std::vector<double> opens;
    QString reported;
    int callbacks = 0;
    std::unique_ptr<RichTextEditorWidget> editor;
    // Five opens are timed. Each assignment destroys the previous editor, and the last one stays
    // for the keystroke test.
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        editor = std::make_unique<RichTextEditorWidget>(
            content, [&](const QString &json) { reported = json; ++callbacks; }, false, QStringLiteral("Describe"), 200);
        editor->resize(900, 640);
        editor->show();
        QCoreApplication::processEvents();
        opens.push_back(t.nsecsElapsed() / 1e6);
    }
    report("open a 50 KB description in the editor", opens, 100);

    QTextEdit *area = editor->textArea();
    area->setFocus();
    QTextCursor c = area->textCursor();
    // The cursor sits in the middle of the document, so every keystroke edits inside the content
    // and not at either end.
    c.setPosition(area->document()->characterCount() / 2);
    area->setTextCursor(c);
    std::vector<double> keys;
    for (int i = 0; i < rounds; ++i) {
        const int before = callbacks;
        QElapsedTimer t;
        t.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(area, &press);
        QApplication::sendEvent(area, &release);
        // Queued work and a forced repaint are included, so each figure runs from the key event to
        // the painted result.
        QCoreApplication::processEvents();
        area->viewport()->repaint();
        keys.push_back(t.nsecsElapsed() / 1e6);
        // Each keystroke must produce exactly one change callback; otherwise the run stops with 1.
        if (callbacks != before + 1) {
            std::printf("a keystroke reported %d changes\n", callbacks - before);
            return 1;
        }
    }
    report("one keystroke, Delta included", keys, 16);
    return 0;
}
