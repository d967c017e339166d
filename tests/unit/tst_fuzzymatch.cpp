// Fuzzy matching of the command palette: which texts a query matches, which of two matches ranks
// first, and the palette's model, whose narrowing filter must list what a fresh filter lists.
#include <QtTest/QTest>

#include "TestEnv.h"
#include "widgets/CommandPalette.h"
#include "widgets/FuzzyMatch.h"

namespace {

// Builds an entry with only kind, id and title set. Every other field keeps its default.
PaletteEntry make(PaletteEntry::Kind kind, const QString &id, const QString &title)
{
    PaletteEntry e;
    e.kind = kind;
    e.id = id;
    e.title = title;
    return e;
}

// Lists the titles in the model's current row order, as read through entry(row).
QStringList titles(const CommandPaletteModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.entry(row).title;
    return out;
}

} // namespace

class TestFuzzyMatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matches_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        // No value from score means no match. The rows cover case folding, letter order, repeated
        // letters and blanks.
        QTest::newRow("empty query matches all") << "" << "Projects" << true;
        QTest::newRow("prefix") << "proj" << "Projects" << true;
        QTest::newRow("case-insensitive") << "PROJ" << "projects" << true;
        QTest::newRow("scattered letters in order") << "pjt" << "Projects" << true;
        QTest::newRow("letters out of order") << "jp" << "Projects" << false;
        QTest::newRow("letter not there") << "prox" << "Projects" << false;
        QTest::newRow("longer than the text") << "projectsx" << "Projects" << false;
        // "Issue" has two s's, so both query letters find a place. It has only one e, so "ee"
        // fails.
        QTest::newRow("a letter used twice needs two") << "ss" << "Issue" << true;
        QTest::newRow("only one to use twice") << "ee" << "Issue" << false;
        QTest::newRow("non-ASCII folded") << "ärger" << "ÄRGER Zone" << true;
        // Outer blanks are dropped. Inner blanks stay and must be matched by a blank in the text.
        QTest::newRow("surrounding blanks ignored") << "  kb " << "Kanban Board" << true;
        QTest::newRow("inner blank must match") << "act f" << "Activity Feed" << true;
        QTest::newRow("inner blank missing") << "a b" << "Analytics" << false;
    }
    void matches()
    {
        QFETCH(QString, query);
        QFETCH(QString, text);
        QFETCH(bool, matches);
        // score returns an optional, and only its presence is compared here.
        QCOMPARE(fuzzy::score(query, text).has_value(), matches);
    }

    // The first text must outrank the second.
    void ranking_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("better");
        QTest::addColumn<QString>("worse");
        QTest::newRow("prefix over letters inside") << "iss" << "Issues" << "Mission statement";
        QTest::newRow("word starts over letters inside") << "kb" << "Kanban Board" << "Kickback";
        QTest::newRow("camelCase starts count") << "ws" << "WebSocket" << "Answers";
        QTest::newRow("consecutive over scattered") << "sign" << "Redesign" << "Sales figures in Nov";
        QTest::newRow("exact over longer prefix") << "chat" << "Chat" << "Chat archive";
        // "Mobile App" takes m, o and b without skipping letters. "Monthly backlog" must skip
        // letters before the b.
        QTest::newRow("fewer skipped letters") << "mob" << "Mobile App" << "Monthly backlog";
    }
    void ranking()
    {
        QFETCH(QString, query);
        QFETCH(QString, better);
        QFETCH(QString, worse);
        const std::optional<int> a = fuzzy::score(query, better);
        const std::optional<int> b = fuzzy::score(query, worse);
        QVERIFY(a && b);
        // On failure the message shows the query and both scores.
        QVERIFY2(*a > *b, qPrintable(QStringLiteral("%1: %2 vs %3").arg(query).arg(*a).arg(*b)));
    }

    // The letters shown in bold are those of the best placement, not the first one found.
    void positionsOfTheBestPlacement()
    {
        QList<int> positions;
        // This overload takes a folded query and a prepared text and fills `positions`. In "Kanban
        // Board" the first b found is at 3, but the best placement takes the word start B at 7.
        QVERIFY(fuzzy::score(fuzzy::foldQuery(QStringLiteral("kb")), fuzzy::prepare(QStringLiteral("Kanban Board")), &positions));
        QCOMPARE(positions, QList<int>({0, 7}));
        // In "Sales design" a first-found placement would be s at 0 and i, g, n at 9 to 11. The
        // consecutive run "sign" at 8 to 11 scores higher.
        QVERIFY(fuzzy::score(fuzzy::foldQuery(QStringLiteral("sign")), fuzzy::prepare(QStringLiteral("Sales design")), &positions));
        QCOMPARE(positions, QList<int>({8, 9, 10, 11}));
    }

    // Groups list in kind order whatever order they arrive in; a group replaces only itself.
    void groupsKeepTheirPlace()
    {
        // Groups are added as ChatRoom, then Section, then Project. The listing is still Section,
        // Project, ChatRoom.
        CommandPaletteModel model;
        model.setGroup(PaletteEntry::Kind::ChatRoom, {make(PaletteEntry::Kind::ChatRoom, "r1", "general")});
        model.setGroup(PaletteEntry::Kind::Section, {make(PaletteEntry::Kind::Section, "0", "Dashboard"),
                                                     make(PaletteEntry::Kind::Section, "1", "Chat")});
        model.setGroup(PaletteEntry::Kind::Project, {make(PaletteEntry::Kind::Project, "p1", "Website")});
        QCOMPARE(titles(model), QStringList({"Dashboard", "Chat", "Website", "general"}));
        // Setting the Project group again replaces its old entry p1 and leaves the other groups as
        // they were.
        model.setGroup(PaletteEntry::Kind::Project, {make(PaletteEntry::Kind::Project, "p2", "Mobile"),
                                                     make(PaletteEntry::Kind::Project, "p3", "Tools")});
        QCOMPARE(titles(model), QStringList({"Dashboard", "Chat", "Mobile", "Tools", "general"}));
        // The rows are Dashboard 0, Chat 1, Mobile 2 and Tools 3. An id no longer present gives
        // -1.
        QCOMPARE(model.rowOf(PaletteEntry::Kind::Project, "p3"), 3);
        QCOMPARE(model.rowOf(PaletteEntry::Kind::Project, "p1"), -1);
        // The accessible text joins the kind name and the title as "Kind: title".
        QCOMPARE(model.index(3).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Project: Tools"));

        // Equal scores keep the listing order; a better score goes first.
        model.setQuery(QStringLiteral("o"));
        // Only Dashboard, Mobile and Tools contain an o, and they stay in listing order.
        QCOMPARE(titles(model), QStringList({"Dashboard", "Mobile", "Tools"}));
        model.setQuery(QStringLiteral("t"));
        // Tools starts with the t, so it outranks Chat, where the t is inside.
        QCOMPARE(titles(model).first(), QStringLiteral("Tools"));
    }

    // Typing on narrows the rows of the shorter query; every step, backspace and a replaced query
    // must list exactly what a model that saw only the final query lists.
    void narrowingEqualsFreshFilter()
    {
        QList<PaletteEntry> entries;
        const QStringList names = {"Website Redesign", "Web sockets", "Wide Exotic Beast", "Mobile App", "design",
                                   "Weekly Budget", "Internal Tools", "Release notes", "web", "Webhooks"};
        for (int i = 0; i < names.size(); ++i)
            entries << make(PaletteEntry::Kind::Project, QString::number(i), names[i]);
        CommandPaletteModel typed;
        typed.setGroup(PaletteEntry::Kind::Project, entries);
        // The sequence grows the query, shortens it by backspace, clears it, switches to an
        // unrelated query, reaches one with no matches, and returns to "web".
        for (const char *q : {"w", "we", "web", "webs", "websi", "webs", "we", "", "de", "des", "x", "xy", "web"}) {
            typed.setQuery(QString::fromUtf8(q));
            // A new model per step sees only the current query, so it is the reference for the
            // narrowed one.
            CommandPaletteModel fresh;
            fresh.setGroup(PaletteEntry::Kind::Project, entries);
            fresh.setQuery(QString::fromUtf8(q));
            QCOMPARE(titles(typed), titles(fresh));
        }
        // After all the steps the exact title "web" still ranks first.
        QCOMPARE(titles(typed).first(), QStringLiteral("web"));
    }
};

VELMORA_TEST_MAIN(TestFuzzyMatch)
#include "tst_fuzzymatch.moc"
