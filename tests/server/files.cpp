// Files by URL (no session needed): sent from disk piece by piece, one byte range as 206, a request
// for several ranges as the whole file, so that no request costs the server memory in proportion to
// what it asks for; a reader that stops reading lets its connection go.

#include "ServerHarness.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <random>
#include <thread>

using namespace vt;

namespace {

// One HTTP answer as the test client saw it. If connecting or sending fails, status stays 0 and
// complete stays false, so such a fetch fails every status check.
struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::size_t bodyBytes = 0;  // counted even when the body is not kept
    bool complete = false;      // the server ended the connection after the answer
};

// Opens a TCP connection to the loopback address and returns its descriptor, or -1 after closing
// the socket on failure. A positive receiveBuffer shrinks the kernel receive buffer before
// connecting, so a client that stops reading makes the server's writes stall after little data.
int connectTo(int port, int receiveBuffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes a single send call and is true only if every byte was accepted at once. MSG_NOSIGNAL turns
// a closed peer into an error instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const std::string &bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Connection: close makes the server end the connection after answering, which readAnswer takes as
// the end of the answer. An empty range leaves out the Range header.
std::string getRequest(const std::string &path, const std::string &range) {
    std::string r = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!range.empty()) r += "Range: " + range + "\r\n";
    return r + "\r\n";
}

// Reads one answer until the server closes the connection (the request asked it to).
Answer readAnswer(int fd, bool keepBody, int timeoutMs) {
    // Collects bytes into head until the blank line that ends the headers, then counts everything
    // after it as body. Reading stops when the deadline passes, when poll times out or fails, on a
    // recv error, or when the server closes the connection.
    Answer a;
    std::string head;
    bool inBody = false;
    QDeadlineTimer deadline(timeoutMs);
    char buf[65536];
    while (!deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        // Waits at most the time left, but at least 1 ms, so a nearly expired deadline does not
        // become a zero-timeout poll. A poll timeout ends reading with complete still false.
        if (::poll(&p, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            // Only an orderly close (n == 0) counts as complete; a reset or other error leaves
            // complete false.
            a.complete = n == 0;
            break;
        }
        std::string_view got(buf, static_cast<std::size_t>(n));
        if (!inBody) {
            head.append(got);
            auto end = head.find("\r\n\r\n");
            // The headers may arrive over several recv calls, so bytes keep being appended to head
            // until the terminator shows up.
            if (end == std::string::npos) continue;
            // Bytes after the terminator are the first part of the body. got points into head,
            // which is never changed after this, so the view stays valid.
            got = std::string_view(head).substr(end + 4);
            inBody = true;
            // For "HTTP/1.1 206 Partial Content", atoi reads "206 Partial Content" and stops at
            // the space, giving 206. Any other status-line prefix leaves status at 0.
            if (head.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(head.c_str() + 9);
            std::size_t line = head.find("\r\n");
            // Each pass takes the text between one CRLF and the next. For "HTTP/1.1 200
            // OK\r\nContent-Length: 5\r\n\r\n", line starts at 15, the header is "Content-Length:
            // 5", next is 34, which equals end, so the loop stops.
            while (line < end) {
                std::size_t next = head.find("\r\n", line + 2);
                std::string h = head.substr(line + 2, next - line - 2);
                auto colon = h.find(':');
                if (colon != std::string::npos) {
                    std::string name = h.substr(0, colon);
                    for (auto &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    // If a header name repeats, the last value wins.
                    a.headers[name] = h.substr(h.find_first_not_of(' ', colon + 1));
                }
                line = next;
            }
        }
        // bodyBytes grows even when keepBody is false, so large downloads can be measured without
        // keeping them.
        a.bodyBytes += got.size();
        if (keepBody) a.body.append(got);
    }
    return a;
}

// Uses one connection per request. The default 30-second timeout bounds how long a stuck answer
// can hold the test.
Answer fetch(int port, const std::string &path, const std::string &range, bool keepBody = true, int timeoutMs = 30000) {
    int fd = connectTo(port);
    if (fd < 0 || !sendAll(fd, getRequest(path, range))) {
        if (fd >= 0) ::close(fd);
        return {};
    }
    Answer a = readAnswer(fd, keepBody, timeoutMs);
    ::close(fd);
    return a;
}

// The server's peak resident memory so far, in KiB.
qint64 peakKiB(qint64 pid) {
    // Linux only: reads a line like "VmHWM:   12345 kB" and returns 12345. Returns -1 if the file
    // or the line is missing. VmHWM is the peak, so it never falls.
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

std::string randomBytes(std::size_t n) {
    // The fixed seed gives the same content on every run. Random bytes make any misplaced range
    // show up as a mismatch.
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (auto &c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::string filePath(const Reply &upload) {
    // Keeps the URL from "/files/" onward, so requests go to the test's own port whatever host the
    // URL names. Returns empty if the marker is absent.
    std::string url = str(upload.data(), "file_url");
    auto at = url.find("/files/");
    return at == std::string::npos ? std::string() : url.substr(at);
}

}  // namespace

class FilesTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    std::unique_ptr<Api> api;
    Account owner;
    std::string org, issue;
    std::string content;  // an odd size, so that no range lines up with a read piece
    std::string path;

private slots:
    void initTestCase() {
        QVERIFY2(server.start({"--otp-code", q(kCode)}), qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        owner = makeAccount(*api, "olga@example.com", "Olga");
        org = str(api->post("/organizations/", {{"name", "Acme"}}, owner.token).data(), "id");
        std::string project = str(api->post("/projects/", {{"name", "Rocket"}}, owner.token, org).data(), "id");
        issue = str(api->post("/projects/" + project + "/issues/", {{"title", "Files"}}, owner.token, org).data(), "id");
        // (4u << 20) + 3 is 4194307 bytes. aFileAndItsRanges_data repeats this size, so the two
        // must stay equal.
        content = randomBytes((4u << 20) + 3);
        auto up = api->upload("/issues/" + issue + "/attachments/", "file", "data.bin", content, owner.token, org);
        QVERIFY2(up.status == 201, qPrintable(up.describe()));
        path = filePath(up);
        QVERIFY(!path.empty());
    }

    // Runs after every test function and fails it if the server counted any errors.
    void cleanup() { QCOMPARE(api->serverErrors(), 0); }

    void cleanupTestCase() {
        api.reset();
        QCOMPARE(server.terminate(), 0);
    }

    void aFileAndItsRanges_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("count");  // -1: to the end
        const qint64 n = static_cast<qint64>((4u << 20) + 3);
        QTest::newRow("no range") << "" << 200 << 0ll << -1ll;
        QTest::newRow("first ten bytes") << "bytes=0-9" << 206 << 0ll << 10ll;
        QTest::newRow("from an offset to the end") << "bytes=100000-" << 206 << 100000ll << -1ll;
        // A suffix range of 5 on 4194307 bytes starts at 4194302.
        QTest::newRow("the last five bytes") << "bytes=-5" << 206 << n - 5 << 5ll;
        // The end is clipped to the last byte, so the expected count runs to the end.
        QTest::newRow("an end past the file") << "bytes=10-99999999999" << 206 << 10ll << -1ll;
        // Starting at n is one byte past the end, so 416 is expected. from and count are not read
        // for 416 rows.
        QTest::newRow("a start past the file") << QString("bytes=%1-").arg(n) << 416 << 0ll << 0ll;
        QTest::newRow("an empty suffix") << "bytes=-0" << 416 << 0ll << 0ll;
        QString sixteen = "bytes=0-";
        for (int i = 1; i < 16; ++i) sixteen += ",0-";
        // Any request for more than one range is answered as the whole file with 200 and no
        // Content-Range.
        QTest::newRow("sixteen times the whole file") << sixteen << 200 << 0ll << -1ll;
        QTest::newRow("two small ranges") << "bytes=0-0,5-9" << 200 << 0ll << -1ll;
    }
    void aFileAndItsRanges() {
        QFETCH(QString, range);
        QFETCH(int, status);
        QFETCH(qint64, from);
        QFETCH(qint64, count);
        Answer a = fetch(server.port(), path, range.toStdString());
        QVERIFY(a.complete);
        QCOMPARE(a.status, status);
        const std::string size = std::to_string(content.size());
        if (status == 416) {
            QCOMPARE(q(a.headers["content-range"]), q("bytes */" + size));
            return;
        }
        // For "bytes=100000-" this expects 4094307 bytes and a Content-Range of "bytes
        // 100000-4194306/4194307".
        std::string expected = content.substr(static_cast<std::size_t>(from), count < 0 ? std::string::npos : std::size_t(count));
        QCOMPARE(a.body.size(), expected.size());
        QVERIFY(a.body == expected);
        QCOMPARE(q(a.headers["content-length"]), QString::number(expected.size()));
        QCOMPARE(q(a.headers["accept-ranges"]), QString("bytes"));
        if (status == 206)
            QCOMPARE(q(a.headers["content-range"]),
                     q("bytes " + std::to_string(from) + "-" + std::to_string(from + qint64(expected.size()) - 1) + "/" + size));
        else
            QVERIFY(!a.headers.count("content-range"));
    }

    // Four clients asking for the 4 MiB file sixteen times over each: once 256 MiB built in memory
    // at once, now pieces of the file as the sockets take them.
    void manyRangesCostNoMemory() {
        std::string sixteen = "bytes=0-";
        for (int i = 1; i < 16; ++i) sixteen += ",0-";
        const qint64 before = peakKiB(server.pid());
        QVERIFY(before > 0);
        std::vector<Answer> answers(4);
        std::vector<std::thread> clients;
        // Each thread writes only its own element of answers, and the port is copied in. keepBody
        // is false so the test itself does not hold four copies of the file.
        for (auto &a : answers) clients.emplace_back([&, port = server.port()] { a = fetch(port, path, sixteen, false); });
        for (auto &t : clients) t.join();
        const qint64 after = peakKiB(server.pid());
        qInfo("server peak memory: %lld KiB before, %lld KiB after four clients asked for 16 ranges each", before, after);
        for (const auto &a : answers) {
            QCOMPARE(a.status, 200);
            QCOMPARE(a.bodyBytes, content.size());
        }
        // Four clients times 16 ranges times 4 MiB would be 256 MiB if built in memory. Growth of
        // the peak must stay under 16 MiB.
        QVERIFY2(after - before < 16 * 1024, qPrintable(QString("the peak grew by %1 KiB").arg(after - before)));
    }

    // A reader that takes the head of a large file and then stops reading used to hold a connection
    // thread for as long as it kept the connection open.
    void aReaderThatStopsReadingIsLetGo() {
        // A separate server with a 2-second request timeout, so that a stalled write is ended
        // within the test's wait.
        ServerProcess strict;
        QVERIFY2(strict.start({"--otp-code", q(kCode), "--request-timeout-seconds", "2"}), qPrintable(strict.output()));
        Api a(strict.port());
        Account o = makeAccount(a, "olga@example.com", "Olga");
        std::string o2 = str(a.post("/organizations/", {{"name", "Acme"}}, o.token).data(), "id");
        std::string p = str(a.post("/projects/", {{"name", "Rocket"}}, o.token, o2).data(), "id");
        std::string i = str(a.post("/projects/" + p + "/issues/", {{"title", "Big"}}, o.token, o2).data(), "id");
        const std::string big = randomBytes(24u << 20);  // far more than both sockets' buffers hold
        auto up = a.upload("/issues/" + i + "/attachments/", "file", "big.bin", big, o.token, o2);
        QVERIFY2(up.status == 201, qPrintable(up.describe()));

        // A 4096-byte receive buffer keeps how much the client side can absorb small.
        int fd = connectTo(strict.port(), 4096);
        QVERIFY(fd >= 0);
        QVERIFY(sendAll(fd, getRequest(filePath(up), "")));
        // Five seconds is longer than the 2-second timeout, so the server should have given up
        // before reading resumes.
        QTest::qWait(5000);  // not reading: the server's writes stall
        // Reads whatever remains. complete shows the server closed the connection, and a bodyBytes
        // below the file size shows it stopped before sending the whole file.
        Answer got = readAnswer(fd, false, 20000);
        ::close(fd);
        QCOMPARE(got.status, 200);
        QVERIFY2(got.complete, "the server neither finished nor ended the connection");
        QVERIFY2(got.bodyBytes < big.size(),
                 qPrintable(QString("the whole file was still sent after the reader stalled (%1 bytes)").arg(got.bodyBytes)));
        QCOMPARE(strict.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(FilesTest)
#include "files.moc"
