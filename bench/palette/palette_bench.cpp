// The command palette with 5,000 entries (sections, workspaces, projects, issues and rooms with
// made-up but realistic names): what one keystroke costs, from the key event in the search field
// to the list painted again with the new matches, against the 16 ms of one frame. Three kinds of
// keystroke: the first letter (every entry is scored), a letter that narrows the current matches,
// and a backspace (every entry is scored again).
//   bench-palette [rounds]
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "widgets/CommandPalette.h"

namespace {

// Total entry count. main loads 14 sections, 6 workspaces, 480 projects and 500 rooms, and issues
// make up the remaining 4,000. The check after each round expects exactly this many rows once the
// field is empty.
constexpr int kEntries = 5000;

// Builds `count` entries of one kind. `seed` is shared across all calls and is incremented before
// use, so ids never repeat between groups. The issue group, loaded last, gets seeds 1001 to 5000.
QList<PaletteEntry> group(PaletteEntry::Kind kind, int count, int &seed)
{
    static const QStringList verbs = {"Fix", "Design", "Migrate", "Review", "Write", "Improve", "Remove", "Add",
                                      "Check", "Update", "Split", "Measure", "Document", "Replace", "Test"};
    static const QStringList things = {"checkout page", "login flow", "footer links", "push notifications",
                                       "dark mode", "search index", "billing export", "onboarding checklist",
                                       "style guide", "release notes", "backup job", "access review",
                                       "payment receipts", "kanban board", "room list", "avatar upload"};
    static const QStringList places = {"Website Redesign", "Mobile App", "Internal Tools", "Data Platform",
                                       "Billing Migration", "Customer Portal", "Design System", "Field Team"};
    QList<PaletteEntry> out;
    for (int i = 0; i < count; ++i) {
        // The seed is both the id and the index into the name lists, so every title carries a
        // unique number.
        ++seed;
        PaletteEntry e;
        e.kind = kind;
        e.id = QString::number(seed);
        e.icon = QStringLiteral("folder_open");
        switch (kind) {
        case PaletteEntry::Kind::Issue:
            // Example: seed 1001 gives verbs[1001 % 15] = "Measure", things[(1001 / 3) % 16] =
            // things[13] = "kanban board", and detail places[1001 % 8] = "Mobile App", so the
            // title is "Measure kanban board #1001". Dividing by 3 keeps one thing for three
            // consecutive seeds while the verb changes.
            e.title = verbs[seed % verbs.size()] + QLatin1Char(' ') + things[(seed / 3) % things.size()]
                      + QStringLiteral(" #") + QString::number(seed);
            e.detail = places[seed % places.size()];
            break;
        case PaletteEntry::Kind::ChatRoom:
            // The copy is needed because replace() works in place and the list is const. Example:
            // seed 17 gives "team-footer-links-17".
            e.title = QStringLiteral("team-") + QString(things[seed % things.size()]).replace(QLatin1Char(' '), QLatin1Char('-'))
                      + QLatin1Char('-') + QString::number(seed);
            break;
        default:
            // Sections, workspaces and projects share this pattern, a place name plus the seed.
            e.title = places[seed % places.size()] + QLatin1Char(' ') + QString::number(seed);
            break;
        }
        out << e;
    }
    return out;
}

// Takes the samples by value, so sorting leaves the caller's vector alone. It needs at least one
// sample. For an even count it uses the upper of the two middle values. The verdict is "ok" when
// even the worst sample fits the target, "ok (median)" when only the median does, and otherwise
// "SLOW".
void report(const char *what, std::vector<double> ms, double target)
{
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("%-48s median %7.2f ms  worst %7.2f ms  (target <= %.0f ms) %s\n", what, median, ms.back(), target,
                ms.back() <= target ? "ok" : median <= target ? "ok (median)" : "SLOW");
}

// Times one key from event to pixels. The press and release are delivered synchronously, then
// queued work runs, then the list is painted. The result is in milliseconds.
double keystroke(QLineEdit *field, QListView *list, Qt::Key key, const QString &text)
{
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QApplication::sendEvent(field, &release);
    // Work the field triggers may be posted rather than run inside sendEvent. Processing the queue
    // keeps that work inside the measurement.
    QCoreApplication::processEvents();
    // repaint() paints at once, unlike update(), so the paint cost lands before the timer is read.
    list->viewport()->repaint();
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Keeps any platform the caller chose and otherwise falls back to offscreen, so the benchmark
    // runs without a display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Defaults to 20 rounds. A smaller or unparsable argument is raised to 1.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;

    QWidget host;
    host.resize(1280, 800);
    CommandPalette palette(&host);
    int seed = 0;
    palette.setGroup(PaletteEntry::Kind::Section, group(PaletteEntry::Kind::Section, 14, seed));
    palette.setGroup(PaletteEntry::Kind::Workspace, group(PaletteEntry::Kind::Workspace, 6, seed));
    palette.setGroup(PaletteEntry::Kind::Project, group(PaletteEntry::Kind::Project, 480, seed));
    palette.setGroup(PaletteEntry::Kind::ChatRoom, group(PaletteEntry::Kind::ChatRoom, 500, seed));
    // Only the final, 4,000-entry issue group is timed, which matches the printed label.
    QElapsedTimer load;
    load.start();
    palette.setGroup(PaletteEntry::Kind::Issue, group(PaletteEntry::Kind::Issue, kEntries - 14 - 6 - 480 - 500, seed));
    const double loadMs = load.nsecsElapsed() / 1e6;
    host.show();
    palette.open();
    // Lets the palette settle after opening, so its first layout and paint are not charged to the
    // first keystroke.
    QCoreApplication::processEvents();
    std::printf("entries: %d\n", palette.model()->entryCount());
    std::printf("%-48s %7.2f ms\n", "adding 4,000 loaded entries", loadMs);

    QLineEdit *field = palette.field();
    QListView *list = palette.list();
    std::vector<double> first, narrowing, backspace;
    int lastMatches = 0;
    for (int round = 0; round < rounds; ++round) {
        // Odd rounds type "fix checkout" and even rounds type "website redesign".
        const QString query = round % 2 ? QStringLiteral("fix checkout") : QStringLiteral("website redesign");
        for (int i = 0; i < query.size(); ++i) {
            const QChar c = query.at(i);
            // Maps only lowercase ASCII letters and space, which is all both queries contain.
            // Example: 'f' is Key_A + 5, which is Key_F.
            const Qt::Key key = c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key(Qt::Key_A + (c.toLatin1() - 'a'));
            // The first character of a query is timed as "first"; every later character counts as
            // narrowing.
            const double ms = keystroke(field, list, key, QString(c));
            (i == 0 ? first : narrowing).push_back(ms);
        }
        // Read before backspacing. Only the last round's value is printed.
        lastMatches = palette.model()->rowCount();
        // One backspace per typed character empties the field. Each backspace rescores everything.
        for (int i = 0; i < query.size(); ++i)
            backspace.push_back(keystroke(field, list, Qt::Key_Backspace, QString()));
        // If the field did not empty or the full list did not come back, the backspace figures
        // would not be full rescoring, so the run stops with exit code 1.
        if (!field->text().isEmpty() || palette.model()->rowCount() != kEntries) {
            std::printf("the field did not empty: \"%s\", %d rows\n", qPrintable(field->text()), palette.model()->rowCount());
            return 1;
        }
    }
    std::printf("matches for the last full query: %d\n", lastMatches);
    // All three kinds are held to one 16 ms frame.
    report("first letter (all 5,000 scored)", first, 16);
    report("further letter (narrowing)", narrowing, 16);
    report("backspace (all scored again)", backspace, 16);
    return 0;
}
