// Hostile answers: thousands of mutated variants (fixed seed) of every record the readers parse, and
// random byte streams cut into random pieces for the stream framer. A reader may refuse an answer
// (FormatError), never crash, trip a sanitizer or let another kind of failure escape.
#include <QDeadlineTimer>
#include <QtTest/QTest>

#include <functional>
#include <limits>
#include <random>

#include "TestEnv.h"
#include "core/ApiService.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "models/Activity.h"
#include "models/Issue.h"
#include "models/Kanban.h"
#include "models/Label.h"
#include "models/Notification.h"
#include "models/Organization.h"
#include "models/Project.h"
#include "services/AnalyticsService.h"
#include "services/RealtimeNotificationService.h"
#include "services/RealtimeProjectService.h"
#include "services/RealtimeStream.h"

namespace {
// Each record gets 1500 mutated variants, and the stream test builds 200 streams.
constexpr int kVariantsPerRecord = 1500;
constexpr int kStreams = 200;
// Both loops also stop once 20000 ms have passed.
constexpr int kBudgetMs = 20000;   // per test function: the loops stop early on a slow machine

using Reader = std::function<void(const Json &)>;

// A named seed document and the reader it is fed to. The seed must read without any exception.
struct Record
{
    const char *name;
    const char *seed;
    Reader read;
};

// The parsed value is discarded, because only what the reader throws matters.
template<class T>
Reader reader()
{
    return [](const Json &j) { (void)T::fromJson(j); };
}

// The list is built once on first use. Data rows refer to records by their index in it.
const QList<Record> &recordList()
{
    static const QList<Record> list = {
        {"activity", R"({"id":"a1","action":"created","entity_type":"issue","entity_id":"i1","actor":"u1",
            "actor_name":"Ada","actor_email":"ada@example.com","created_at":"2024-05-01T10:00:00Z","metadata":{"k":1}})",
         reader<ActivityLog>()},
        {"issue", R"({"id":"i1","title":"T","description":"D","status":"todo","priority":"high","position":3,
            "assigned_to":"u2","assigned_to_name":"Bo","created_by":"u1","created_by_name":"Ada",
            "created_at":"2024-05-01","updated_at":"2024-05-02",
            "labels":[{"id":"l1","name":"bug","color":"#ff0000"},"l2"]})",
         reader<Issue>()},
        {"comment", R"({"id":"c1","body":"hi","author":"u1","author_name":"Ada","author_email":"a@x",
            "author_avatar_url":"https://x/a.png","created_at":"2024-05-01"})",
         reader<IssueComment>()},
        {"subtask", R"({"id":"s1","title":"do","is_completed":false,"position":1,"created_at":"2024"})",
         reader<Subtask>()},
        {"attachment", R"({"id":"f1","filename":"a.pdf","file_url":"/f/1","file_size":1024,"content_type":"application/pdf",
            "uploaded_by":"u1","uploaded_by_name":"Ada","created_at":"2024"})",
         reader<Attachment>()},
        {"column", R"({"id":"k1","name":"To do","position":0,"created_at":"2024",
            "issues":[{"id":"i1","title":"T","status":"todo","labels":[]}]})",
         reader<KanbanColumn>()},
        {"label", R"({"id":"l1","name":"bug","color":"#ff0000","description":"d","created_at":"2024"})", reader<Label>()},
        {"notification", R"({"id":"n1","notification_type":"mention","title":"T","message":"M","read":false,
            "created_at":"2024","data":{"issue_id":"i1"}})",
         reader<AppNotification>()},
        {"organization", R"({"id":"o1","name":"Acme","slug":"acme","owner":"u1","created_at":"2024"})",
         reader<Organization>()},
        {"member", R"({"id":"m1","user":"u1","user_email":"a@x","user_name":"Ada","role":"r1","role_name":"Admin",
            "status":"active","joined_at":"2024"})",
         reader<OrganizationMember>()},
        {"role", R"({"id":"r1","name":"Admin","priority":10,"permissions":["issues.create","members.invite"]})",
         reader<Role>()},
        {"permission", R"({"key":"issues.create","description":"Create issues"})", reader<RolePermission>()},
        {"project", R"({"id":"p1","name":"Apollo","description":"D","status":"active","created_by":"u1",
            "created_by_name":"Ada","created_at":"2024","updated_at":"2024"})",
         reader<Project>()},
        {"figures", R"({"total_projects":3,"total_issues":10,"issues_by_status":{"todo":4},"completion_rate":0.5})",
         [](const Json &j) {
             (void)AnalyticsService::figure(j, "total_projects", "projects");
             (void)AnalyticsService::figure(j, "completion_rate", "rate");
         }},
    };
    return list;
}

// The changes a hostile or broken server may make to a document.
class Mutator
{
public:
    explicit Mutator(quint32 seed) : m_rng(seed) {}

    // Returns a uniform value from 0 to n-1, so n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    // Numbers at the edges: the 64-bit integer limits, huge doubles, a value past 2^53 where
    // doubles no longer hold every integer, the smallest subnormal double, and negative zero.
    Json hugeNumber()
    {
        switch (below(8)) {
        case 0: return std::numeric_limits<qint64>::max();
        case 1: return std::numeric_limits<qint64>::min();
        case 2: return std::numeric_limits<quint64>::max();
        case 3: return 1e308;
        case 4: return -1e308;
        case 5: return 9007199254740993.0;
        case 6: return 4.9e-324;
        default: return -0.0;
        }
    }

    // Starts from an empty array or object. It then wraps it `depth` times, each time in a
    // one-element array or a one-member object chosen at random.
    Json deep(int depth)
    {
        Json v = below(2) ? Json::array() : Json::object();
        for (int i = 0; i < depth; ++i) {
            if (below(2))
                v = Json::array({std::move(v)});
            else
                v = Json::object({{"k", std::move(v)}});
        }
        return v;
    }

    // Yields a value of any JSON type, so a field gets a type its reader does not expect.
    Json anyValue()
    {
        switch (below(10)) {
        case 0: return nullptr;
        case 1: return below(2) == 1;
        case 2: return below(100000) - 50000;
        case 3: return double(below(1000)) / 7.0;
        case 4: return hugeNumber();
        // One time in three the string is a single letter repeated 100000 times; otherwise it is
        // shorter than 20 characters.
        case 5: return std::string(size_t(below(3) == 0 ? 100000 : below(20)), char('a' + below(26)));
        case 6: return std::string("\0mid\xff\xfe\xc3", 7);   // a NUL and invalid UTF-8, past any parser
        case 7: return Json::array({1, "x", nullptr});
        case 8: return Json::object({{"id", 1}, {"name", nullptr}});
        // Depths run from 1 to 64 levels.
        default: return deep(1 + below(64));
        }
    }

    // One change at a random place of the document.
    void mutate(Json &doc)
    {
        // Walks zero to three steps down, each into a random child. The walk stops early at a
        // scalar or an empty container.
        Json *node = &doc;
        // Walk down a few levels into containers.
        for (int steps = below(4); steps > 0 && (node->is_object() || node->is_array()) && !node->empty(); --steps) {
            auto it = node->begin();
            std::advance(it, below(int(node->size())));
            node = &*it;
        }
        // At a non-empty object, three times in four a random member is changed. It is erased one
        // time in five, set to null one time in five, set to an edge number one time in five, and
        // given any value otherwise.
        if (node->is_object() && !node->empty() && below(4) != 0) {
            auto it = node->begin();
            std::advance(it, below(int(node->size())));
            switch (below(5)) {
            case 0: node->erase(it); return;
            case 1: *it = nullptr; return;
            case 2: *it = hugeNumber(); return;
            default: *it = anyValue(); return;
            }
        }
        // Otherwise an object gets a one-letter member half the time. Failing that, the node
        // itself is replaced, which at the root replaces the whole document.
        if (node->is_object() && below(2)) {
            (*node)[std::string(1, char('a' + below(26)))] = anyValue();
            return;
        }
        *node = anyValue();
    }

    // Changes to the text itself: invalid UTF-8, a cut, a flipped byte, a lone surrogate escape.
    QByteArray mutateText(QByteArray text)
    {
        // Empty text is returned unchanged, which also keeps below from being called with 0.
        if (text.isEmpty())
            return text;
        const qsizetype at = below(int(text.size()));
        switch (below(5)) {
        // A lone 0xff byte is never valid UTF-8. A lone 0xc3 is a lead byte with no continuation
        // byte.
        case 0: text.insert(at, below(2) ? "\xff" : "\xc3"); break;
        case 1: text.truncate(at); break;
        case 2: text[at] = char(below(256)); break;
        // An escaped lone high surrogate is inserted as a quoted string. Put at a random spot, it
        // often breaks the JSON syntax as well.
        case 3: text.insert(at, "\"\\ud800\""); break;
        default: text = QByteArray(100000, '[') + text; break;   // nesting deeper than any answer
        }
        return text;
    }

private:
    // The engine is seeded in the constructor, so a given seed always yields the same sequence of
    // mutations.
    std::mt19937 m_rng;
};

// The envelope rules, as every service applies them.
struct Wire : ApiService
{
    using ApiService::payload;
    using ApiService::throwAnswerError;
};

// Runs `read`; a FormatError is a refusal, anything else escaping is a fault.
QString escapeOf(const Reader &read, const Json &doc)
{
    // Returns an empty string when the reader succeeds or refuses with FormatError. For any other
    // std::exception it returns its message.
    try {
        read(doc);
    } catch (const FormatError &) {
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

QString excerpt(const QByteArray &text)
{
    // Failure messages show only the first 300 bytes of the text.
    return QString::fromUtf8(text.left(300));
}
} // namespace

class TestHostileAnswers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void records_data()
    {
        QTest::addColumn<int>("index");
        // One data row per record, named after it, so a failure names the record.
        for (int i = 0; i < recordList().size(); ++i)
            QTest::newRow(recordList().at(i).name) << i;
    }
    void records()
    {
        QFETCH(int, index);
        const Record &record = recordList().at(index);
        const Json seed = Json::parse(record.seed);
        // The seed must read cleanly, so any later refusal comes from a mutation.
        QCOMPARE(escapeOf(record.read, seed), QString());   // the seed itself is read

        // The seed differs per record yet is fixed, so a failing variant reproduces on every run.
        Mutator m(0x5eed0000u + quint32(index));
        const QDeadlineTimer budget(kBudgetMs);
        int variants = 0;
        for (; variants < kVariantsPerRecord && !budget.hasExpired(); ++variants) {
            Json doc = seed;
            // Each variant gets one to three mutations, applied to a fresh copy of the seed.
            for (int n = 1 + m.below(3); n > 0; --n)
                m.mutate(doc);
            QString escaped = escapeOf(record.read, doc);
            QVERIFY2(escaped.isEmpty(), qPrintable(escaped + QStringLiteral(" from ") + excerpt(dumpJson(doc))));

            // The same answer as the wire brings it: through the envelope, perhaps damaged on the way.
            QByteArray text = "{\"data\":" + dumpJson(doc) + "}";
            // One variant in three also has its envelope text damaged. Then the payload step may
            // itself refuse with FormatError, which counts as a refusal.
            if (m.below(3) == 0)
                text = m.mutateText(text);
            try {
                const Json payload = Wire::payload(HttpResponse{200, text, "application/json"});
                escaped = escapeOf(record.read, payload);
                QVERIFY2(escaped.isEmpty(), qPrintable(escaped + QStringLiteral(" from ") + excerpt(text)));
            } catch (const FormatError &) {
            } catch (const std::exception &e) {
                QFAIL(qPrintable(QString::fromUtf8(e.what()) + QStringLiteral(" from ") + excerpt(text)));
            }
            // The same text as the body of a refusal, whose message is shown.
            try {
                // A 400 body goes through the error path. Any ApiException is accepted there, and
                // another std::exception fails the test.
                Wire::throwAnswerError(HttpResponse{400, text, "application/json"});
            } catch (const ApiException &) {   // a FormatError among them
            } catch (const std::exception &e) {
                QFAIL(qPrintable(QString::fromUtf8(e.what()) + QStringLiteral(" from ") + excerpt(text)));
            }
        }
        // Even when the budget cuts the loop short, more than 100 variants must have run.
        QVERIFY(variants > 100);
    }

    // Nesting far deeper than any answer: refused as a format error before anything walks it
    // recursively (a refusal's message is the text form of its "error" member).
    void deepNesting_data()
    {
        QTest::addColumn<QByteArray>("body");
        // 100000 opening and 100000 closing brackets, far beyond any real answer.
        const QByteArray open(100000, '['), close(100000, ']');
        QTest::newRow("deep data") << "{\"data\":" + open + close + "}";
        QTest::newRow("deep error") << "{\"error\":" + open + close + "}";
        // Objects nested 100000 deep around the number 1, placed in the error member.
        QTest::newRow("deep objects") << "{\"error\":" + QByteArray("{\"a\":").repeated(100000) + "1"
                                              + QByteArray(100000, '}') + "}";
    }
    void deepNesting()
    {
        QFETCH(QByteArray, body);
        bool refused = false;
        try {
            (void)Wire::payload(HttpResponse{200, body, "application/json"});
        } catch (const FormatError &) {
            refused = true;
        }
        QVERIFY(refused);
        try {
            Wire::throwAnswerError(HttpResponse{400, body, "application/json"});
        } catch (const FormatError &) {
        } catch (const ApiException &e) {
            // An ApiException here means the deep body was read and turned into message text
            // instead of being refused.
            QFAIL(qPrintable(QStringLiteral("read as a message of %1 characters").arg(e.message().size())));
        }
        int delivered = 0;
        // Fed as one event block, the deep body must produce no message.
        SseFramer::handleBlock(QString::fromUtf8("event: put\ndata: " + body), [&](const Json &) { ++delivered; });
        QCOMPARE(delivered, 0);
        // A nesting of a few levels is read as ever.
        QCOMPARE(Wire::payload(HttpResponse{200, "{\"data\":{\"a\":[[[{\"b\":1}]]]}}", "application/json"})["a"][0][0][0]["b"],
                 Json(1));
    }

    // Random streams: pieces of well-formed events mixed with noise and invalid UTF-8, cut at random
    // places, into the framer and on to both realtime handlers.
    void streams()
    {
        Mutator m(0x5eed1000u);
        // Both services get unreachable local addresses. Messages reach them only through the
        // _onMessage calls below.
        RealtimeNotificationService notifications(AuthService(QStringLiteral("http://127.0.0.1:1/api/v1")),
                                                  QStringLiteral("http://127.0.0.1:1/rtdb"));
        RealtimeProjectService project(QStringLiteral("http://127.0.0.1:1/rtdb"));
        int delivered = 0;
        // Every message the framer delivers is counted and passed to both services.
        const realtime::MessageHandler handle = [&](const Json &message) {
            ++delivered;
            notifications._onMessage(message);
            project._onMessage(message);
        };
        // The seeds are a notification creation, an issue update, and a put of null at the root.
        const Json seeds[] = {
            Json::parse(R"({"path":"/-n1","data":{"event":"notification_created","data":{"notification":{"id":"n1","title":"T"}}}})"),
            Json::parse(R"({"path":"/-e1","data":{"event":"issue_updated","data":{"id":"i1"}}})"),
            Json::parse(R"({"path":"/","data":null})"),
        };
        const QDeadlineTimer budget(kBudgetMs);
        for (int s = 0; s < kStreams && !budget.hasExpired(); ++s) {
            QByteArray stream;
            // Each stream has 20 pieces. One in six is random bytes, one in six is blank lines,
            // one in six is a keep-alive event, and half are mutated events.
            for (int e = 0; e < 20; ++e) {
                switch (m.below(6)) {
                case 0: {
                    QByteArray noise(m.below(200), '\0');
                    for (char &c : noise)
                        c = char(m.below(256));
                    stream += noise;
                    break;
                }
                case 1: stream += QByteArray(m.below(5), '\n'); break;
                case 2: stream += "event: keep-alive\ndata: null\n\n"; break;
                default: {
                    Json message = seeds[m.below(3)];
                    for (int n = m.below(3); n > 0; --n)
                        m.mutate(message);
                    QByteArray data = dumpJson(message);
                    // One event in four also has its JSON text damaged.
                    if (m.below(4) == 0)
                        data = m.mutateText(data);
                    // put events carry a blank after "data:" and patch events do not, so both
                    // spellings of the data field are fed.
                    stream += (m.below(2) ? "event: put\ndata: " : "event: patch\ndata:") + data + "\n\n";
                }
                }
            }
            // Larger streams exceed a cap of 4096 pending bytes, so the overflow path runs as
            // well.
            SseFramer framer(4096);   // a small cap, so overflows happen too
            for (qsizetype at = 0; at < stream.size();) {
                // Half the cuts are 1 to 8 bytes and half are 1 to 512. Each is capped at what is
                // left of the stream.
                const qsizetype len = std::min<qsizetype>(stream.size() - at, 1 + m.below(m.below(2) ? 8 : 512));
                // When feedBytes returns false, the framer is reset and the rest of the stream is
                // still fed.
                if (!framer.feedBytes(QByteArrayView(stream).sliced(at, len), handle))
                    framer.reset();   // as the subscription ends the stream and reconnects
                // Whatever a piece did, the framer's pending data must never exceed its cap.
                QVERIFY(framer.pendingSize() <= 4096);
                at += len;
            }
        }
        // Across all streams more than 100 messages must have been delivered.
        QVERIFY(delivered > 100);
        // Work the handlers queued runs here, inside the test, before the services are destroyed.
        QCoreApplication::processEvents();   // the queued publications run too
    }
};

VELMORA_TEST_MAIN(TestHostileAnswers)
#include "tst_hostileanswers.moc"
