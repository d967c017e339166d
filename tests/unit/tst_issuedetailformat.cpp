// The issue detail's texts and rules: dates, elapsed times, sizes, file icons, which attachment
// addresses may be opened, the dialog's size and the mention being typed.
#include <QtTest/QTest>

#include "TestEnv.h"
#include "screens/issues/IssueDetailFormat.h"

using namespace issue_detail;

namespace {
// Only name and e-mail are set, and the mention rows need both: Zephyr is suggested for "al"
// through its e-mail alone.
OrganizationMember member(const QString &name, const QString &email)
{
    OrganizationMember m;
    m.userName = name;
    m.userEmail = email;
    return m;
}
} // namespace

class TestIssueDetailFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("utc") << "2025-03-05T10:20:00Z" << "Mar 5, 2025";
        // 23:30 at -02:00 is 01:30 UTC on Jan 1, so the date shown follows the UTC instant and not
        // the calendar day as written.
        QTest::newRow("offset crosses the year") << "2025-12-31T23:30:00-02:00" << "Jan 1, 2026";
        QTest::newRow("fraction") << "2025-07-09T01:02:03.123456Z" << "Jul 9, 2025";
        // Without an offset the written day is kept as it is, unlike the row above.
        QTest::newRow("no offset: as written") << "2025-12-31T23:30:00" << "Dec 31, 2025";
        QTest::newRow("date only") << "2024-02-29" << "Feb 29, 2024";
        // Text that does not parse is shown up to its first "T": "yesterday" has no T and stays
        // whole, "garbageTvalue" shows "garbage", and the impossible Feb 30 keeps only its date
        // part.
        QTest::newRow("not a date") << "yesterday" << "yesterday";
        QTest::newRow("garbage with T") << "garbageTvalue" << "garbage";
        QTest::newRow("impossible date") << "2025-02-30T00:00:00Z" << "2025-02-30";
    }
    void dates()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(formatDate(text), shown);
    }

    void timeAgo_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("shown");
        // Elapsed time is rounded down to the largest whole unit: 119 s is 1 minute, 61 minutes is
        // 1 hour and 47 hours is 1 day.
        QTest::newRow("59 s") << 59 << "just now";
        // A time in the future counts as just now rather than as a negative age.
        QTest::newRow("future") << -300 << "just now";
        QTest::newRow("119 s") << 119 << "1m ago";
        QTest::newRow("61 min") << 61 * 60 << "1h ago";
        QTest::newRow("47 h") << 47 * 3600 << "1d ago";
        QTest::newRow("6 d") << 6 * 86400 + 100 << "6d ago";
        // From seven days on, the date itself is shown: Mar 10 at 12:00 minus 7 days is Mar 3.
        QTest::newRow("7 d") << 7 * 86400 << "Mar 3, 2025";
    }
    void timeAgo()
    {
        QFETCH(int, secondsAgo);
        QFETCH(QString, shown);
        // A fixed "now" keeps every row independent of the clock that runs the test.
        const QDateTime now(QDate(2025, 3, 10), QTime(12, 0), Qt::UTC);
        const QString when = now.addSecs(-secondsAgo).toString(Qt::ISODate);
        QCOMPARE(formatTimeAgo(when, now), shown);
        // Unparseable text falls back to the part before "T", just as the dates rows expect of
        // formatDate.
        QCOMPARE(formatTimeAgo(QStringLiteral("soonTlater"), now), QStringLiteral("soon"));
    }

    void sizesAndIcons()
    {
        // Below 1024 the count is shown in bytes; from 1024 it is divided and shown with one
        // decimal: 1536 / 1024 = 1.5 KB, and 1048576 is 1024 KB, shown as 1.0 MB.
        QCOMPARE(sizeText(0), QStringLiteral("0 B"));
        QCOMPARE(sizeText(1023), QStringLiteral("1023 B"));
        QCOMPARE(sizeText(1024), QStringLiteral("1.0 KB"));
        QCOMPARE(sizeText(1536), QStringLiteral("1.5 KB"));
        QCOMPARE(sizeText(1048576), QStringLiteral("1.0 MB"));
        QCOMPARE(fileIcon(QStringLiteral("application/pdf")), QStringLiteral("picture_as_pdf"));
        QCOMPARE(fileIcon(QStringLiteral("image/png")), QStringLiteral("image"));
        QCOMPARE(fileIcon(QStringLiteral("video/mp4")), QStringLiteral("videocam"));
        // An empty content type gets the generic attachment icon.
        QCOMPARE(fileIcon(QString()), QStringLiteral("attach_file"));
    }

    void onlyWebAddressesOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        // Only http and https addresses open, whatever the case of the scheme; local files, script
        // and custom schemes, relative paths and empty text are all refused.
        QTest::newRow("https") << "https://files.example/a.png" << true;
        QTest::newRow("http") << "http://127.0.0.1:8787/files/x" << true;
        QTest::newRow("upper case scheme") << "HTTPS://files.example/a" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom scheme") << "velmora://chat" << false;
        QTest::newRow("relative") << "/files/x" << false;
        QTest::newRow("empty") << "" << false;
    }
    void onlyWebAddressesOpen()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        QCOMPARE(canOpenAttachment(url), opens);
    }

    void dialogSizes()
    {
        // The expected sizes fit three quarters of the width and 85% of the height, held within
        // bounds: 1000x800 gives 750x680, 2000x1200 stops at 1000x900, and 700x500 is widened to
        // 600 while staying 500 tall.
        QCOMPARE(dialogSize({700, 500}), QSize(600, 500));
        QCOMPARE(dialogSize({2000, 1200}), QSize(1000, 900));
        QCOMPARE(dialogSize({1000, 800}), QSize(750, 680));
    }

    void mentions_data()
    {
        QTest::addColumn<QString>("text");   // "|" marks the cursor
        QTest::addColumn<QStringList>("suggested");   // empty: no mention
        QTest::addColumn<int>("start");
        // "al" matches Alpine by name and Zephyr by e-mail, and the candidates keep the member
        // list's order; start is the index of the "@".
        QTest::newRow("name or e-mail") << "Hi @al|" << QStringList{"Alpine", "Zephyr"} << 3;
        // A blank between the query and the cursor ends the mention, and an "@" that follows a
        // letter does not start one.
        QTest::newRow("blank after the query") << "Hi @al b|" << QStringList{} << -1;
        QTest::newRow("inside a word") << "abc@al|" << QStringList{} << -1;
        // A bare "@" suggests every member.
        QTest::newRow("alone") << "@|" << QStringList{"Alpine", "Zephyr", "Bo"} << 0;
        QTest::newRow("after a line break") << "x\n@bo|" << QStringList{"Bo"} << 2;
        // With no match a mention is still reported, with an empty candidate list.
        QTest::newRow("nobody") << "@qq|" << QStringList{} << 0;
        // A cursor placed before the "@" means that no mention is being typed.
        QTest::newRow("cursor at 0") << "|@al" << QStringList{} << -1;
    }
    void mentions()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, suggested);
        QFETCH(int, start);
        const QList<OrganizationMember> members = {member("Alpine", "alp@example.com"), member("Zephyr", "zed.al@example.com"),
                                                   member("Bo", "bo@example.com")};
        // The "|" marker gives the cursor index and is removed before the call, so "Hi @al|"
        // passes "Hi @al" with cursor 6.
        const int cursor = int(text.indexOf(QLatin1Char('|')));
        const std::optional<Mention> m = mentionAt(QString(text).remove(cursor, 1), cursor, members);
        // A start of -1 in a row means that no mention is expected at all.
        QCOMPARE(m.has_value(), start >= 0);
        if (!m)
            return;
        QCOMPARE(m->start, start);
        QStringList names;
        for (const OrganizationMember &c : m->candidates)
            names << c.userName;
        QCOMPARE(names, suggested);
    }

    void insertingAMention()
    {
        int cursor = -1;
        // "@al" at 3..6 becomes "@Alpine " with a trailing blank, and the cursor lands after that
        // blank: 3 + 1 + 6 + 1 = 11.
        QCOMPARE(insertMention(QStringLiteral("Hi @alrest"), 3, 6, QStringLiteral("Alpine"), &cursor),
                 QStringLiteral("Hi @Alpine rest"));
        QCOMPARE(cursor, 11);
    }
};

VELMORA_TEST_MAIN(TestIssueDetailFormat)
#include "tst_issuedetailformat.moc"
