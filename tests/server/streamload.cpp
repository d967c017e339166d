// Realtime streams under load: streams that come and go round after round must neither fail nor hold
// up REST, a closed stream frees its place at once, and open streams take no connection threads.

#include "ServerHarness.h"

#include <QFile>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace vt;

namespace {

// The events of a new project on `server` (started with the fixed sign-in code): a location that
// exists and that anyone may read.
std::string projectStream(ServerProcess &server) {
    Api api(server.port());
    Account olga = makeAccount(api, "olga@example.com", "Olga Owner");
    std::string org = str(api.post("/organizations/", {{"name", "Load"}}, olga.token).data(), "id");
    std::string project = str(api.post("/projects/", {{"name", "Busy"}}, olga.token, org).data(), "id");
    return "/rtdb/project_events/" + project + ".json?orderBy=%22%24key%22&limitToLast=1";
}

int threadsOf(qint64 pid) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
    return -1;
}

// Opens `n` streams at once (every request sent before any answer is read) and reads each snapshot;
// what went wrong with the others goes to `problems`.
int openBatch(int port, const std::string &path, int n, std::vector<std::unique_ptr<SseClient>> &out,
              QStringList &problems) {
    out.clear();
    for (int i = 0; i < n; ++i) {
        out.push_back(std::make_unique<SseClient>());
        out.back()->send(port, path);
    }
    int ok = 0;
    for (auto &s : out) {
        if (!s->readHead()) problems << "no answer";
        else if (s->status() != 200) problems << QString("status %1").arg(s->status());
        else if (auto ev = s->next(10000); !ev || ev->name != "put") problems << "no snapshot";
        else ++ok;
    }
    return ok;
}

}  // namespace

class StreamLoadTest : public QObject {
    Q_OBJECT

private slots:
    // Thirty streams open, take their snapshot and close, round after round, while REST requests run
    // from the same address. A closed stream used to keep its place, its connection thread and its
    // count against the address for up to half a second, so a client reopening its streams ran into
    // the stream cap and REST into the per-address cap (429).
    void churningStreamsNeitherFailNorHoldUpRest() {
        ServerProcess server;
        QVERIFY2(server.start({"--otp-code", q(kCode), "--max-streams", "40", "--max-connections-per-address", "45"}),
                 qPrintable(server.output()));
        const std::string path = projectStream(server);
        std::atomic<bool> stop{false};
        std::atomic<int> restFailures{0}, restDone{0}, slowest{0};
        std::thread rest([&] {
            Api api(server.port());
            while (!stop) {
                QElapsedTimer t;
                t.start();
                auto r = api.raw("GET", "/health", {});
                int ms = static_cast<int>(t.elapsed());
                if (r.status != 200) ++restFailures;
                ++restDone;
                if (ms > slowest) slowest = ms;
            }
        });
        Api probe(server.port());
        auto openNow = [&] { return probe.raw("GET", "/health", {}).json.value("open_streams", -1); };
        QStringList problems;
        int opened = 0, slowToFree = 0;
        qint64 slowestFree = 0;
        std::vector<std::unique_ptr<SseClient>> batch;
        QElapsedTimer t;
        t.start();
        for (int round = 0; t.elapsed() < 3000 || round < 5; ++round) {
            opened += openBatch(server.port(), path, 30, batch, problems);
            batch.clear();  // closes them all at once
            // The server notices at once that they left; they used to keep their place for 500 ms.
            QElapsedTimer freed;
            freed.start();
            while (openNow() != 0 && freed.elapsed() < 2000) QTest::qSleep(5);
            slowestFree = std::max(slowestFree, freed.elapsed());
            if (freed.elapsed() > 250) ++slowToFree;
        }
        stop = true;
        rest.join();
        QVERIFY2(problems.isEmpty(), qPrintable(QString("%1 streams failed (%2 opened): %3").arg(problems.size()).arg(opened).arg(problems.join(", "))));
        QVERIFY2(slowToFree == 0, qPrintable(QString("%1 rounds took over 250 ms to free their places (slowest %2 ms)")
                                                 .arg(slowToFree).arg(slowestFree)));
        QVERIFY2(restFailures == 0, qPrintable(QString("%1 of %2 REST requests failed").arg(restFailures.load()).arg(restDone.load())));
        QVERIFY(restDone > 0);
        QVERIFY2(slowest < 2000, qPrintable(QString("the slowest REST request took %1 ms").arg(slowest.load())));
        QCOMPARE(server.terminate(), 0);
    }

    // Open streams are served without a thread each: a hundred of them, opened one after another,
    // leave the server far below a hundred threads, and they still end at shutdown.
    void openStreamsTakeNoThreads() {
        ServerProcess server;
        QVERIFY2(server.start({"--otp-code", q(kCode), "--max-connections-per-address", "200", "--max-streams-per-address", "200"}),
                 qPrintable(server.output()));
        const std::string path = projectStream(server);
        std::vector<std::unique_ptr<SseClient>> streams;
        // One after another: each connection's thread is free again before the next one arrives.
        for (int i = 0; i < 100; ++i) {
            streams.push_back(std::make_unique<SseClient>());
            QVERIFY(streams.back()->open(server.port(), path));
            QCOMPARE(streams.back()->status(), 200);
            QVERIFY(streams.back()->next());
        }
        int threads = threadsOf(server.pid());
        QVERIFY2(threads > 0 && threads < 50, qPrintable(QString("%1 threads for 100 streams").arg(threads)));
        Api api(server.port());
        QCOMPARE(api.raw("GET", "/health", {}).json.value("open_streams", -1), 100);
        QCOMPARE(server.terminate(), 0);
        for (auto &s : streams) QVERIFY(s->waitForEnd(3000));
    }
};

QTEST_GUILESS_MAIN(StreamLoadTest)
#include "streamload.moc"
