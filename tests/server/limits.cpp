// What a client may hold of the server: body caps per route checked before the body is read, time
// limits on a request's head and body, a minimum rate for a body, an answer to a head too long, and
// connections per client address.

#include "ServerHarness.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vt;

namespace {

// A plain socket from a chosen loopback address, for requests the HTTP client cannot make.
class RawClient {
public:
    // Closing in the destructor means a RawClient that goes out of scope ends its connection, so
    // clearing a vector of them drops every held connection at once.
    ~RawClient() { close(); }
    // Any earlier socket is closed first, so one RawClient can connect again, as `extra` does
    // after its refusal. The local end is bound to `from` with port 0 before connecting, so the
    // kernel picks the port and the server sees `from` as the client address.
    bool connect(int port, const char *from = "127.0.0.1") {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    // This is true only when the whole string leaves in one call. MSG_NOSIGNAL makes a write to a
    // connection the server already closed return an error instead of raising SIGPIPE.
    bool send(const std::string &bytes) {
        return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Everything the server sends until it closes or `timeoutMs` passes; `closed` tells which.
    std::string read(int timeoutMs, bool *closed = nullptr) {
        std::string out;
        QDeadlineTimer deadline(timeoutMs);
        if (closed) *closed = false;
        // Each poll waits at most the time left on the deadline, and at least 1 ms, so a deadline
        // about to expire still blocks briefly rather than polling with zero.
        while (!deadline.hasExpired()) {
            pollfd p{fd_, POLLIN, 0};
            // A timeout or poll error ends the read without setting `closed`, so callers can tell
            // a silent server from one that hung up.
            if (::poll(&p, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))) <= 0) break;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // recv returning 0 is an orderly close by the server; an error is treated the same
            // way.
            if (n <= 0) {
                if (closed) *closed = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
            // A complete answer with a length: stop there.
            auto end = out.find("\r\n\r\n");
            auto cl = out.find("Content-Length: ");
            if (end != std::string::npos && cl != std::string::npos && cl < end &&
                out.size() >= end + 4 + std::stoul(out.substr(cl + 16)))
                break;
        }
        return out;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The code after the 9-character "HTTP/1.1 " prefix is read with atoi. Any other start gives 0,
// including the empty string from a read that timed out, so every status comparison fails on it.
int statusOf(const std::string &answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// This returns an empty string when the head never ended. Otherwise the body is parsed with
// exceptions turned off (third argument false), and the "error" field is read through str.
std::string errorOf(const std::string &answer) {
    auto end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return {};
    return str(Json::parse(answer.substr(end + 4), nullptr, false), "error");
}

}  // namespace

class LimitsTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    // The account, workspace and issue below are made once in initTestCase and shared by every
    // test that uses the default server.
    std::unique_ptr<Api> api;
    Account owner;
    std::string org, issue;

private slots:
    // The shared server runs with an 8 KB JSON body cap, a 64 KB upload cap, a 1 s head time-out
    // and a 2 s request time-out. Tests that need other settings start their own ServerProcess.
    void initTestCase() {
        QVERIFY2(server.start({"--otp-code", q(kCode), "--max-body-kb", "8", "--max-upload-kb", "64",
                               "--header-timeout-seconds", "1", "--request-timeout-seconds", "2"}),
                 qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        owner = makeAccount(*api, "olga@example.com", "Olga");
        org = str(api->post("/organizations/", {{"name", "Acme"}}, owner.token).data(), "id");
        std::string project = str(api->post("/projects/", {{"name", "Rocket"}}, owner.token, org).data(), "id");
        issue = str(api->post("/projects/" + project + "/issues/", {{"title", "Boom"}}, owner.token, org).data(), "id");
        QVERIFY(!issue.empty());
    }

    // This runs after every test, so a limit that the server answered with a 5xx fails the test
    // that provoked it.
    void cleanup() { QCOMPARE(api->serverErrors(), 0); }

    // The client is dropped before the server stops, and the server must exit with code 0.
    void cleanupTestCase() {
        api.reset();
        QCOMPARE(server.terminate(), 0);
    }

    // The answer comes while the body is still unsent: the declared length alone decides.
    void aDeclaredLengthOverTheRouteCapIsRefusedUnread_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("error");
        // Each row is only a request line plus headers; the test appends Host and the blank line,
        // so no body byte is ever sent. The 100-continue row expects the 413 in place of an
        // interim 100 answer.
        QTest::newRow("sign-in form, 24 MB") << "POST /api/v1/auth/request-otp/ HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 25000000"
                                            << "Request body too large (limit 4096 bytes)";
        QTest::newRow("JSON route") << "PATCH /api/v1/issues/x/ HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 9000"
                                    << "Request body too large (limit 8192 bytes)";
        QTest::newRow("upload route over its cap") << "POST /api/v1/issues/x/attachments/ HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 200000"
                                                   << "Request body too large (limit 131072 bytes)";
        QTest::newRow("a body where none is taken") << "GET /health HTTP/1.1\r\nContent-Length: 10"
                                                    << "Request body too large (limit 0 bytes)";
        QTest::newRow("waiting for 100 Continue") << "POST /api/v1/auth/verify-otp/ HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5000"
                                                  << "Request body too large (limit 4096 bytes)";
    }
    // The body is never sent, so a 413 within the 3 s read can only come from the declared
    // Content-Length. "Connection: close" is required because the declared body stays unread on
    // the socket.
    void aDeclaredLengthOverTheRouteCapIsRefusedUnread() {
        QFETCH(QString, request);
        QFETCH(QString, error);
        RawClient c;
        QVERIFY(c.connect(server.port()));
        QVERIFY(c.send(request.toStdString() + "\r\nHost: 127.0.0.1\r\n\r\n"));
        std::string answer = c.read(3000);
        QVERIFY2(statusOf(answer) == 413, answer.c_str());
        QCOMPARE(q(errorOf(answer)), error);
        QVERIFY(answer.find("Connection: close") != std::string::npos);
    }

    // The request sends six chunks of 0x3e8 = 1000 bytes, 6000 in all, against this route's
    // 4096-byte limit. No terminating zero-size chunk is sent, so the refusal must come while the
    // chunks are counted, not after the body is complete.
    void aChunkedBodyIsCountedAsItArrives() {
        RawClient c;
        QVERIFY(c.connect(server.port()));
        std::string chunk(1000, 'x');
        std::string request = "POST /api/v1/auth/request-otp/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n";
        for (int i = 0; i < 6; ++i) request += "3e8\r\n" + chunk + "\r\n";
        QVERIFY(c.send(request));
        std::string answer = c.read(3000);
        QVERIFY2(statusOf(answer) == 413, answer.c_str());
        QCOMPARE(q(errorOf(answer)), QString("Request body too large (limit 4096 bytes)"));
    }

    void theUploadCapAppliesOnlyToUploads() {
        // 40 × 1024 = 40960 bytes. The same bytes are accepted as a multipart upload and refused
        // as a JSON PATCH.
        std::string file(40 * 1024, 'x');  // above the JSON cap, below the upload cap
        auto r = api->upload("/issues/" + issue + "/attachments/", "file", "big.txt", file, owner.token, org);
        QCOMPARE(r.status, 201);
        QCOMPARE(r.data().value("file_size", 0), 40 * 1024);
        r = api->patch("/issues/" + issue + "/", {{"description", file}}, owner.token, org);
        QCOMPARE(r.status, 413);
        QCOMPARE(q(r.error()), QString("Request body too large (limit 8192 bytes)"));
        // The connection was ended after the refusal; the next request still works.
        QCOMPARE(api->get("/issues/" + issue + "/", owner.token, org).status, 200);
    }

    // The request line is sent, then one header line roughly every 250 ms, which never finishes
    // the head. With the 1 s head time-out, the server must close within 3 s even though bytes
    // keep arriving.
    void aSlowHeadIsCutOff() {
        RawClient c;
        QVERIFY(c.connect(server.port()));
        QVERIFY(c.send("GET /health HTTP/1.1\r\n"));
        QElapsedTimer t;
        t.start();
        bool closed = false;
        for (int i = 0; i < 20 && !closed; ++i) {
            // The send result is ignored because the server may already have closed the
            // connection.
            c.send("X-Slow-" + std::to_string(i) + ": yes\r\n");  // each line well within any read time-out
            c.read(250, &closed);
        }
        QVERIFY2(closed, "the connection outlived the header time-out");
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    }

    // The request declares 100 body bytes but sends only "{" and then one space per read of up to
    // 200 ms. Thirty rounds allow about 6 s, yet with the 2 s request time-out the cut must come
    // within 4.5 s.
    void aSlowBodyIsCutOff() {
        RawClient c;
        QVERIFY(c.connect(server.port()));
        QVERIFY(c.send("POST /api/v1/auth/request-otp/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Content-Length: 100\r\n\r\n{"));
        QElapsedTimer t;
        t.start();
        std::string answer;
        bool closed = false;
        // The loop ends on the first sign of a cut: a close or any bytes from the server.
        for (int i = 0; i < 30 && !closed && answer.empty(); ++i) {
            c.send(" ");
            answer = c.read(200, &closed);
        }
        QVERIFY2(closed || !answer.empty(), "the connection outlived the request time-out");
        QVERIFY2(t.elapsed() < 4500, qPrintable(QString::number(t.elapsed())));
        // A server may simply close the connection; when it does answer, the status must be 408.
        if (!answer.empty()) QCOMPARE(statusOf(answer), 408);
    }

    // A head too long for the server is answered, and the connection then ends: the rest of it was
    // never read.
    void anOverlongHeadIsAnswered_data() {
        // `kind` is "line", "headers" or "header" followed by a size in bytes. An overlong request
        // line expects 414; overlong headers expect 431.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("100 KB request line") << "line 100000" << 414;
        QTest::newRow("10 KB request line") << "line 10000" << 414;
        QTest::newRow("100 KB of headers") << "headers 100000" << 431;
        QTest::newRow("one 20 KB header") << "header 20000" << 431;
    }
    void anOverlongHeadIsAnswered() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        // The number after the first space is taken, for example "header 20000" gives 20000.
        const std::size_t size = kind.section(' ', 1).toULong();
        std::string head;
        if (kind.startsWith("line ")) {
            head = "GET /health?q=" + std::string(size, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        } else if (kind.startsWith("headers ")) {
            head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            // Each filler line is about 105 bytes (name, ": ", 90 'b', CRLF). Lines are appended
            // until the head reaches `size`, so it overshoots by less than one line.
            for (std::size_t i = 0; head.size() < size; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(90, 'b') + "\r\n";
            head += "\r\n";
        } else {
            head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(size, 'c') + "\r\n\r\n";
        }
        RawClient c;
        QVERIFY(c.connect(server.port()));
        QVERIFY(c.send(head));
        bool closed = false;
        std::string answer = c.read(3000, &closed);
        QVERIFY2(statusOf(answer) == status, answer.substr(0, 200).c_str());
        QVERIFY(!errorOf(answer).empty());
        QVERIFY(answer.find("Connection: close") != std::string::npos);
        // read stops early once a complete answer with a length has arrived, so a second read is
        // needed to see the server close.
        if (!closed) c.read(3000, &closed);
        QVERIFY(closed);
        // After the refusal, a normal request on a new connection must still succeed.
        QCOMPARE(api->get("/issues/" + issue + "/", owner.token, org).status, 200);
    }

    // Bodies trickled from three addresses on more connections than the server has threads: each is
    // cut once it falls under the minimum rate, so a normal request is answered within seconds rather
    // than after the 120 s request time-out.
    void tricklingBodiesDoNotStarveOthers() {
        ServerProcess busy;
        // The per-address cap is raised to 100 so that 90 connections from each address are not
        // refused with 429 before they can occupy the server.
        QVERIFY2(busy.start({"--max-connections-per-address", "100"}), qPrintable(busy.output()));
        std::vector<std::unique_ptr<RawClient>> slow;
        for (const char *from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
            for (int i = 0; i < 90; ++i) {  // 270 connections, 256 threads
                slow.push_back(std::make_unique<RawClient>());
                QVERIFY(slow.back()->connect(busy.port(), from));
                QVERIFY(slow.back()->send("POST /api/v1/auth/request-otp/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"));
            }
        }
        // The pause lets the server accept all 270 connections and start reading their bodies
        // before the probe request arrives.
        QTest::qWait(500);
        RawClient other;
        QVERIFY(other.connect(busy.port()));
        QVERIFY(other.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QElapsedTimer t;
        t.start();
        std::string answer;
        // Each round sends one more byte on every slow connection, then waits up to 250 ms for the
        // /health answer, for at most 20 s in total.
        while (answer.empty() && t.elapsed() < 20000) {
            for (auto &s : slow) s->send(" ");  // a byte every 250 ms, well within every read time-out
            answer = other.read(250);
        }
        QVERIFY2(statusOf(answer) == 200, qPrintable(QString("no answer after %1 ms").arg(t.elapsed())));
        QVERIFY2(t.elapsed() < 9000, qPrintable(QString("/health took %1 ms").arg(t.elapsed())));
        int cut = 0;
        // read(1) picks up whatever each slow connection has already received. Each 408 counts as
        // one, and at least 200 of the 270 must have been cut.
        for (auto &s : slow) cut += statusOf(s->read(1)) == 408;
        QVERIFY2(cut >= 200, qPrintable(QString("%1 trickling bodies were answered 408").arg(cut)));
        // Clearing the vector closes all 270 sockets before the server is stopped.
        slow.clear();
        QCOMPARE(busy.terminate(), 0);
    }

    // Four connections each hold an unfinished head, which fills this address's cap of 4. A fifth
    // connection from the same address must get 429. The 300 ms pauses let the server register the
    // opens and, later, the close.
    void connectionsPerAddressAreCapped() {
        ServerProcess small;
        QVERIFY2(small.start({"--max-connections-per-address", "4"}), qPrintable(small.output()));
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<RawClient>());
            QVERIFY(held.back()->connect(small.port()));
            QVERIFY(held.back()->send("GET /health HTTP/1.1\r\n"));  // a head still coming
        }
        QTest::qWait(300);
        RawClient extra;
        QVERIFY(extra.connect(small.port()));
        QVERIFY(extra.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        std::string answer = extra.read(3000);
        QVERIFY2(statusOf(answer) == 429, answer.c_str());
        QVERIFY(!errorOf(answer).empty());

        // Another address is not affected, and a freed place is given again.
        RawClient other;
        QVERIFY(other.connect(small.port(), "127.0.0.2"));
        QVERIFY(other.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QCOMPARE(statusOf(other.read(3000)), 200);
        // Destroying the last RawClient closes its socket and frees one place for 127.0.0.1.
        held.pop_back();
        QTest::qWait(300);
        // connect first closes the socket that was refused, then opens a new one.
        QVERIFY(extra.connect(small.port()));
        QVERIFY(extra.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QCOMPARE(statusOf(extra.read(3000)), 200);
        QCOMPARE(small.terminate(), 0);
    }

    // Brotli at the HTTP library's fixed top quality took ~300 ms per large JSON answer; a client that
    // offers both gets gzip, one that offers only Brotli gets the answer uncompressed.
    void answersAreGzipOrPlainNeverBrotli_data() {
        // `expected` is empty when the answer must carry no Content-Encoding header at all.
        QTest::addColumn<QString>("accepted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("gzip, deflate, br") << "gzip, deflate, br" << "gzip";
        QTest::newRow("br first") << "br;q=1.0, gzip;q=0.8" << "gzip";
        QTest::newRow("br only") << "br" << "";
        QTest::newRow("nothing") << "" << "";
    }
    void answersAreGzipOrPlainNeverBrotli() {
        QFETCH(QString, accepted);
        QFETCH(QString, expected);
        RawClient c;
        QVERIFY(c.connect(server.port()));
        // The head is written by hand so that Accept-Encoding is sent exactly as in the row, or
        // left out entirely.
        std::string head = "GET /api/v1/issues/" + issue + "/ HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + owner.token +
                           "\r\nX-Organization-ID: " + org + "\r\n";
        if (!accepted.isEmpty()) head += "Accept-Encoding: " + accepted.toStdString() + "\r\n";
        QVERIFY(c.send(head + "\r\n"));
        const std::string answer = c.read(5000);
        QCOMPARE(statusOf(answer), 200);
        // Only the head is searched, so compressed body bytes cannot produce a false match.
        const std::string headers = answer.substr(0, answer.find("\r\n\r\n"));
        QVERIFY2(headers.find("Content-Encoding: br") == std::string::npos, headers.c_str());
        if (expected.isEmpty())
            QVERIFY2(headers.find("Content-Encoding:") == std::string::npos, headers.c_str());
        else
            QVERIFY2(headers.find("Content-Encoding: " + expected.toStdString()) != std::string::npos, headers.c_str());
    }

    // 140 slow clients from one address used to take every connection thread, so nobody else got an
    // answer until they left.
    void slowClientsFromOneAddressDoNotStarveOthers() {
        ServerProcess busy;
        QVERIFY2(busy.start({"--max-streams", "10"}), qPrintable(busy.output()));  // 138 connection threads
        std::vector<std::unique_ptr<RawClient>> slow;
        for (int i = 0; i < 140; ++i) {
            slow.push_back(std::make_unique<RawClient>());
            QVERIFY(slow.back()->connect(busy.port(), "127.0.0.2"));
            slow.back()->send("GET /health HTTP/1.1\r\nX-Slow: 1\r\n");
        }
        QTest::qWait(500);
        for (int round = 0; round < 3; ++round) {
            for (auto &s : slow) s->send("X-Slow: " + std::to_string(round) + "\r\n");
            QElapsedTimer t;
            t.start();
            Api other(busy.port());
            auto r = other.raw("GET", "/health", {});
            QVERIFY2(r.status == 200, qPrintable(r.describe()));
            QVERIFY2(t.elapsed() < 2000, qPrintable(QString("/health took %1 ms").arg(t.elapsed())));
        }
        slow.clear();
        QCOMPARE(busy.terminate(), 0);
    }
};

// The tests run without a GUI application object.
QTEST_GUILESS_MAIN(LimitsTest)
#include "limits.moc"
