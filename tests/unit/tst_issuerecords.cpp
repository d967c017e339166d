// Reading the project and issue records, the label colour rule and the shared vocabularies.
#include <QtTest/QTest>

#include "TestEnv.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "models/Issue.h"
#include "models/Kanban.h"
#include "models/Label.h"
#include "models/Project.h"

namespace {
QString opt(const std::optional<QString> &v)
{
    return v ? *v : QStringLiteral("<none>");
}

// Joins the fields with ":" so that labels can sit inside the "|"-separated issue text.
QString describe(const Label &l)
{
    return l.id + QLatin1Char(':') + l.name + QLatin1Char(':') + l.color;
}

// Flattens the issue into "|"-separated text in a fixed order; position, assignee id, creator id
// and update time are left out, so rows about those members can only show whether reading failed.
QString describe(const Issue &i)
{
    QStringList labels;
    for (const Label &l : i.labels)
        labels << describe(l);
    return QStringList{i.id, i.title, i.description, i.status, i.priority, opt(i.assignedToName), i.createdByName,
                       QLatin1Char('[') + labels.join(QLatin1Char(',')) + QLatin1Char(']'), i.createdAt}
        .join(QLatin1Char('|'));
}

// isEdited is shown as a word; the rows expect "edited" only when an update time is present and
// differs from the creation time.
QString describe(const IssueComment &c)
{
    return QStringList{c.id, c.body, c.author, c.authorName, opt(c.authorAvatarUrl), c.createdAt, opt(c.updatedAt),
                       c.isEdited() ? QStringLiteral("edited") : QStringLiteral("unedited")}
        .join(QLatin1Char('|'));
}

// Completion is shown as done or open, and the position as a decimal number.
QString describe(const Subtask &s)
{
    return QStringList{s.id, s.title, s.isCompleted ? QStringLiteral("done") : QStringLiteral("open"),
                       QString::number(s.position), s.createdAt}
        .join(QLatin1Char('|'));
}

// Only four attachment fields are shown; id, uploader and creation time are checked by the reading
// rows only through their failing types.
QString describe(const Attachment &a)
{
    return QStringList{a.filename, QString::number(a.fileSize), a.contentType, opt(a.fileUrl)}.join(QLatin1Char('|'));
}

// created_by and updated_at are not shown, so rows about them only show a failure or its absence.
QString describe(const Project &p)
{
    return QStringList{p.id, p.name, p.description, p.status, p.createdByName, p.createdAt}.join(QLatin1Char('|'));
}

// Issues are listed as id:title in the column's own order, so the expected text also checks that
// reading does not sort them.
QString describe(const KanbanColumn &c)
{
    QStringList issues;
    for (const Issue &i : c.issues)
        issues << i.id + QLatin1Char(':') + i.title;
    return c.id + QLatin1Char('|') + c.name + QLatin1String("|[") + issues.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The record read from `json` as text, or "fail" when reading raised a FormatError.
QString readAs(const QString &kind, const QByteArray &json)
{
    try {
        const Json value = parseJson(json);
        if (kind == QLatin1String("issue"))
            return describe(Issue::fromJson(value));
        if (kind == QLatin1String("label"))
            return describe(Label::fromJson(value));
        if (kind == QLatin1String("comment"))
            return describe(IssueComment::fromJson(value));
        if (kind == QLatin1String("subtask"))
            return describe(Subtask::fromJson(value));
        if (kind == QLatin1String("attachment"))
            return describe(Attachment::fromJson(value));
        if (kind == QLatin1String("project"))
            return describe(Project::fromJson(value));
        if (kind == QLatin1String("column"))
            return describe(KanbanColumn::fromJson(value));
        // A mistyped kind yields its own text, which matches no expected row.
        return QStringLiteral("unknown kind");
    } catch (const FormatError &) {
        return QStringLiteral("fail");
    }
}
} // namespace

class TestIssueRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reading_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");   // the record as text, or "fail"

        // Issue
        QTest::newRow("issue: only an id takes every default")
            << "issue" << QByteArray(R"({"id":"i1"})") << "i1|||todo|medium|<none>||[]|";
        // Label l2 has only an id, so it takes the label defaults, an empty name and #666666; the
        // description is kept exactly, markup and ampersand included.
        QTest::newRow("issue: every member")
            << "issue"
            << QByteArray(R"({"id":"i2","title":"Fix login","description":"Open <b>it</b> & see","status":"review",)"
                R"("priority":"high","position":3,"assigned_to":"u2","assigned_to_name":"Ada","created_by":"u1",)"
                R"("created_by_name":"Bob","labels":[{"id":"l1","name":"bug","color":"#EF4444","description":"d",)"
                R"("created_at":"2024-01-01"},{"id":"l2"}],"created_at":"2024-02-03T10:00:00Z","updated_at":"2024-02-04"})")
            << R"(i2|Fix login|Open <b>it</b> & see|review|high|Ada|Bob|[l1:bug:#EF4444,l2::#666666]|2024-02-03T10:00:00Z)";
        QTest::newRow("issue: nulls take defaults")
            << "issue"
            << QByteArray(R"({"id":null,"status":null,"priority":null,"assigned_to":null,"assigned_to_name":null,)"
                R"("labels":null,"position":null})")
            << "|||todo|medium|<none>||[]|";
        // Status and priority are not checked against their vocabularies, and an empty assignee
        // name stays empty instead of becoming absent.
        QTest::newRow("issue: unknown status and priority are kept")
            << "issue" << QByteArray(R"({"status":"qa","priority":"urgent","assigned_to_name":""})")
            << "|||qa|urgent|||[]|";
        // One bad label fails the whole issue, just as any member of the wrong JSON type does in
        // the rows below.
        QTest::newRow("issue: a label that is a string") << "issue" << QByteArray(R"({"labels":[{"id":"l1"},"bug"]})") << "fail";
        QTest::newRow("issue: labels not a list") << "issue" << QByteArray(R"({"labels":{"id":"l1"}})") << "fail";
        QTest::newRow("issue: a label with a numeric colour") << "issue" << QByteArray(R"({"labels":[{"color":255}]})") << "fail";
        // Position must be written as an integer: 2.5, 2.0 and "2" all fail, so the check is on
        // how the number is written and not only on its value.
        QTest::newRow("issue: fractional position") << "issue" << QByteArray(R"({"id":"i1","position":2.5})") << "fail";
        QTest::newRow("issue: position written as real") << "issue" << QByteArray(R"({"position":2.0})") << "fail";
        QTest::newRow("issue: position as text") << "issue" << QByteArray(R"({"position":"2"})") << "fail";
        // These members are not shown by describe, so the rows only show that their types are
        // still checked.
        QTest::newRow("issue: numeric assignee id (checked, not stored)") << "issue" << QByteArray(R"({"assigned_to":7})") << "fail";
        QTest::newRow("issue: numeric created_by") << "issue" << QByteArray(R"({"created_by":7})") << "fail";
        QTest::newRow("issue: numeric updated_at") << "issue" << QByteArray(R"({"updated_at":1700000000})") << "fail";
        QTest::newRow("issue: numeric id") << "issue" << QByteArray(R"({"id":12})") << "fail";
        QTest::newRow("issue: boolean title") << "issue" << QByteArray(R"({"title":true})") << "fail";
        // An array at the top level is not a record and fails.
        QTest::newRow("issue: not an object") << "issue" << QByteArray(R"(["i1"])") << "fail";

        // Label
        QTest::newRow("label: defaults") << "label" << QByteArray("{}") << "::#666666";
        // The label's description and created_at are type-checked even though describe leaves them
        // out.
        QTest::newRow("label: numeric description") << "label" << QByteArray(R"({"name":"x","description":5})") << "fail";
        QTest::newRow("label: numeric created_at") << "label" << QByteArray(R"({"created_at":5})") << "fail";

        // IssueComment
        QTest::newRow("comment: defaults") << "comment" << QByteArray("{}") << "||||<none>||<none>|unedited";
        // Equal creation and update times count as unedited; the e-mail is read but not shown.
        QTest::newRow("comment: updated equals created")
            << "comment"
            << QByteArray(R"({"id":"c1","body":"Hi @Ada","author":"u1","author_name":"Bob","author_email":"b@x.io",)"
                R"("author_avatar_url":"/a.png","created_at":"T1","updated_at":"T1"})")
            << "c1|Hi @Ada|u1|Bob|/a.png|T1|T1|unedited";
        QTest::newRow("comment: updated later") << "comment" << QByteArray(R"({"created_at":"T1","updated_at":"T2"})")
                                                << "||||<none>|T1|T2|edited";
        // A null update time reads as absent, which also counts as unedited.
        QTest::newRow("comment: null update time") << "comment" << QByteArray(R"({"created_at":"T1","updated_at":null})")
                                                   << "||||<none>|T1|<none>|unedited";
        QTest::newRow("comment: numeric author_email") << "comment" << QByteArray(R"({"author_email":1})") << "fail";
        QTest::newRow("comment: numeric avatar") << "comment" << QByteArray(R"({"author_avatar_url":1})") << "fail";

        // Subtask
        QTest::newRow("subtask: defaults") << "subtask" << QByteArray("{}") << "||open|0|";
        QTest::newRow("subtask: every member")
            << "subtask" << QByteArray(R"({"id":"s1","title":"Write tests","is_completed":true,"position":4,"created_at":"T"})")
            << "s1|Write tests|done|4|T";
        // Completion must be a JSON boolean; neither the text "true" nor the number 1 is accepted.
        QTest::newRow("subtask: completion as text") << "subtask" << QByteArray(R"({"is_completed":"true"})") << "fail";
        QTest::newRow("subtask: completion as number") << "subtask" << QByteArray(R"({"is_completed":1})") << "fail";
        QTest::newRow("subtask: fractional position") << "subtask" << QByteArray(R"({"position":0.5})") << "fail";

        // Attachment
        QTest::newRow("attachment: defaults") << "attachment" << QByteArray("{}") << "|0||<none>";
        QTest::newRow("attachment: every member")
            << "attachment"
            << QByteArray(R"({"id":"a1","filename":"plan.pdf","file_size":1536,"content_type":"application/pdf",)"
                R"("uploaded_by":"u1","uploaded_by_name":"Ada","created_at":"T","file_url":"/files/plan.pdf"})")
            << "plan.pdf|1536|application/pdf|/files/plan.pdf";
        // 5000000000 exceeds 32 bits and comes back exactly, so the size is held in a wider
        // integer.
        QTest::newRow("attachment: large size") << "attachment" << QByteArray(R"({"file_size":5000000000})") << "|5000000000||<none>";
        // A fractional size fails, just like a fractional position.
        QTest::newRow("attachment: fractional size") << "attachment" << QByteArray(R"({"file_size":1.5})") << "fail";
        QTest::newRow("attachment: numeric id") << "attachment" << QByteArray(R"({"id":3})") << "fail";
        QTest::newRow("attachment: numeric uploaded_by_name") << "attachment" << QByteArray(R"({"uploaded_by_name":3})") << "fail";
        QTest::newRow("attachment: numeric url") << "attachment" << QByteArray(R"({"file_url":3})") << "fail";

        // Project
        QTest::newRow("project: defaults") << "project" << QByteArray("{}") << "|||active||";
        // Status archived is kept; created_by and updated_at are read but not shown.
        QTest::newRow("project: every member")
            << "project"
            << QByteArray(R"({"id":"p1","name":"Apollo","description":"Moon","status":"archived","created_by":"u1",)"
                R"("created_by_name":"Ada","created_at":"T1","updated_at":"T2"})")
            << "p1|Apollo|Moon|archived|Ada|T1";
        QTest::newRow("project: numeric updated_at") << "project" << QByteArray(R"({"updated_at":2})") << "fail";
        QTest::newRow("project: numeric created_by") << "project" << QByteArray(R"({"created_by":2})") << "fail";

        // KanbanColumn
        QTest::newRow("column: defaults") << "column" << QByteArray("{}") << "||[]";
        // Issues come back in the order given, i9 before i3, not sorted by id or position.
        QTest::newRow("column: issues in server order")
            << "column"
            << QByteArray(R"({"id":"k1","name":"In Progress","position":1,"created_at":"T",)"
                R"("issues":[{"id":"i9","title":"B"},{"id":"i3","title":"A"}]})")
            << "k1|In Progress|[i9:B,i3:A]";
        // Null issues read as an empty list, like a missing member.
        QTest::newRow("column: null issues") << "column" << QByteArray(R"({"issues":null})") << "||[]";
        // A position of 1.5 in the second issue fails the entire column, not just that one issue.
        QTest::newRow("column: a bad issue fails the column")
            << "column" << QByteArray(R"({"issues":[{"id":"i1"},{"id":"i2","position":1.5}]})") << "fail";
        QTest::newRow("column: an issue that is not an object") << "column" << QByteArray(R"({"issues":["i1"]})") << "fail";
        QTest::newRow("column: fractional position") << "column" << QByteArray(R"({"position":1.5})") << "fail";
    }
    // Every row goes through readAs, so a row that expects a record also proves that no
    // FormatError was raised.
    void reading()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(readAs(kind, json), expected);
    }

    void projectWritesItsEditableMembers()
    {
        const Project p = Project::fromJson(parseJson(
            R"({"id":"p1","name":"Apollo","description":"Moon","status":"archived","created_by_name":"Ada"})"));
        // toJson writes only name, description and status, in that order; id and creator name are
        // dropped.
        QCOMPARE(dumpJson(p.toJson()), QByteArray(R"({"name":"Apollo","description":"Moon","status":"archived"})"));
        // A default-constructed project writes empty texts and status active, matching the reading
        // defaults.
        QCOMPARE(dumpJson(Project().toJson()), QByteArray(R"({"name":"","description":"","status":"active"})"));
    }

    void subtaskCopyKeepsOtherMembers()
    {
        const Subtask s = Subtask::fromJson(parseJson(R"({"id":"s1","title":"T","position":7,"created_at":"C"})"));
        // withCompleted returns a changed copy that keeps id, title, position and creation time.
        QCOMPARE(describe(s.withCompleted(true)), QStringLiteral("s1|T|done|7|C"));
        // The original stays open, so withCompleted does not change the subtask it is called on.
        QCOMPARE(describe(s), QStringLiteral("s1|T|open|7|C"));
    }

    void labelColours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("argb");
        QTest::newRow("#RRGGBB") << "#10B981" << 0xFF10B981u;
        QTest::newRow("lower case") << "#10b981" << 0xFF10B981u;
        // The expected values read as if the leading hash became "FF" and the text were taken as a
        // hex number cut to its low 32 bits: "#80FF0000" becomes FF80FF0000, whose low 32 bits are
        // 0x80FF0000, so the given alpha survives.
        QTest::newRow("#AARRGGBB keeps its alpha") << "#80FF0000" << 0x80FF0000u;
        QTest::newRow("default colour") << "#666666" << 0xFF666666u;
        // Anything that does not read as a number falls back to 0xFF9E9E9E: names, empty text,
        // non-hex digits, a hash that is not first, a second hash, more than 64 bits, and "0x"
        // with no digits after it.
        QTest::newRow("a name") << "teal" << 0xFF9E9E9Eu;
        QTest::newRow("empty") << "" << 0xFF9E9E9Eu;
        QTest::newRow("not hexadecimal") << "#10B98G" << 0xFF9E9E9Eu;
        QTest::newRow("hash in the middle") << "a#123456" << 0xFF9E9E9Eu;
        QTest::newRow("only the first hash is replaced") << "#12#34" << 0xFF9E9E9Eu;
        // "#abc" reads as FFABC and a lone "#" as FF, so both give colours with zero alpha rather
        // than the fallback.
        QTest::newRow("short form is read as a number") << "#abc" << 0x000FFABCu;
        QTest::newRow("lone hash") << "#" << 0x000000FFu;
        // Without a hash the text is read as a decimal number: 4278190335 is 0xFF0000FF.
        QTest::newRow("decimal without a hash") << "4278190335" << 0xFF0000FFu;
        // Blanks around the text are ignored.
        QTest::newRow("surrounding blanks") << " #10B981 " << 0xFF10B981u;
        QTest::newRow("beyond 64 bits") << "#FFFFFFFFFFFFFFFF" << 0xFF9E9E9Eu;
        QTest::newRow("decimal beyond 64 bits") << "99999999999999999999" << 0xFF9E9E9Eu;
        QTest::newRow("0x without digits") << "0x" << 0xFF9E9E9Eu;
    }
    void labelColours()
    {
        QFETCH(QString, text);
        QFETCH(uint, argb);
        // The values are compared as hex text so that a failure prints readable numbers; the free
        // function and Label::colorValue must agree on every row.
        QCOMPARE(QString::number(labelColor(text), 16), QString::number(argb, 16));
        Label l;
        l.color = text;
        QCOMPARE(l.colorValue(), QRgb(argb));
    }

    void issueStatusVocabulary()
    {
        // The list order is part of what is checked, and the labels and colours below follow that
        // order.
        QCOMPARE(issue_status::values(),
                 (QStringList{"todo", "in_progress", "review", "done", "blocked"}));
        QStringList labels;
        QList<QRgb> colours;
        for (const QString &v : issue_status::values()) {
            labels << issue_status::label(v);
            colours << issue_status::color(v);
        }
        QCOMPARE(labels, (QStringList{"To Do", "In Progress", "Review", "Done", "Blocked"}));
        QCOMPARE(colours, (QList<QRgb>{0xFF9E9E9E, 0xFF2196F3, 0xFFFF9800, 0xFF4CAF50, 0xFFF44336}));
        QCOMPARE(issue_status::label(QStringLiteral("qa_check")), QStringLiteral("qa_check"));
        QCOMPARE(issue_status::color(QStringLiteral("qa_check")), QRgb(0xFF9E9E9E));
        QCOMPARE(issue_status::label(QStringLiteral("Done")), QStringLiteral("Done"));   // case matters: raw value
        QCOMPARE(issue_status::color(QStringLiteral("Done")), QRgb(0xFF9E9E9E));
    }

    void issuePriorityVocabulary_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("label");   // "-" for none
        QTest::addColumn<uint>("marker");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<uint>("dot");
        QTest::addColumn<QString>("selector");
        QTest::newRow("low") << "low" << "Low" << 0xFF9CA3AFu << "arrow_downward" << 0xFF2196F3u << "Low";
        QTest::newRow("medium") << "medium" << "Medium" << 0xFF3B82F6u << "arrow_forward" << 0xFFFF9800u << "Medium";
        QTest::newRow("high") << "high" << "High" << 0xFFF59E0Bu << "arrow_upward" << 0xFFFF5722u << "High";
        QTest::newRow("critical") << "critical" << "Critical" << 0xFFEF4444u << "priority_high" << 0xFFF44336u << "Critical";
        // An unknown priority has no label but takes medium's icon, dot colour and selector label,
        // while its marker colour is low's 0xFF9CA3AF.
        QTest::newRow("other") << "urgent" << "-" << 0xFF9CA3AFu << "arrow_forward" << 0xFFFF9800u << "Medium";
        QTest::newRow("empty") << "" << "-" << 0xFF9CA3AFu << "arrow_forward" << 0xFFFF9800u << "Medium";
    }
    void issuePriorityVocabulary()
    {
        QFETCH(QString, value);
        QFETCH(QString, label);
        QFETCH(uint, marker);
        QFETCH(QString, icon);
        QFETCH(uint, dot);
        QFETCH(QString, selector);
        // label returns an optional that is empty for unknown values; value_or lets the row
        // compare it as text.
        QCOMPARE(issue_priority::label(value).value_or(QStringLiteral("-")), label);
        QCOMPARE(issue_priority::markerColor(value), QRgb(marker));
        QCOMPARE(issue_priority::directionIcon(value), icon);
        QCOMPARE(issue_priority::dotColor(value), QRgb(dot));
        QCOMPARE(issue_priority::selectorLabel(value), selector);
    }

    void priorityMenuOrder()
    {
        // The menu order runs from lowest to highest.
        QCOMPARE(issue_priority::values(), (QStringList{"low", "medium", "high", "critical"}));
    }

    void projectStatusVocabulary()
    {
        QCOMPARE(project_status::values(), (QStringList{"active", "archived"}));
        QCOMPARE(project_status::label(QStringLiteral("active")), QStringLiteral("Active"));
        QCOMPARE(project_status::color(QStringLiteral("active")), QRgb(0xFF4CAF50));
        QCOMPARE(project_status::label(QStringLiteral("archived")), QStringLiteral("Archived"));
        QCOMPARE(project_status::color(QStringLiteral("archived")), QRgb(0xFF9E9E9E));
        // An unknown project status is shown raw with 0xFF9E9E9E, the same colour as archived.
        QCOMPARE(project_status::label(QStringLiteral("on_hold")), QStringLiteral("on_hold"));
        QCOMPARE(project_status::color(QStringLiteral("on_hold")), QRgb(0xFF9E9E9E));
    }
};

VELMORA_TEST_MAIN(TestIssueRecords)
#include "tst_issuerecords.moc"
