// Webhook subscriptions and their deliveries: what a subscription may name, who may see and change
// them, and what a real receiver on loopback gets: one signed POST per event, retries of a failing
// receiver up to "failed", requests that stay fast while a receiver hangs, a receiver that trickles
// or floods its answer's head held to the send's deadline and cap without holding up the others,
// deliveries that outlive a restart, and addresses the server refuses to reach.

#include "ServerHarness.h"
#include "TestHttpServer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using namespace vt;

namespace {

// A receiver on a plain socket, for answers no HTTP library would give: it reads the request, then
// hands the connection to its behaviour, on a thread per connection. It notes when each connection
// opened and when the server ended it.
class RawReceiver {
public:
    struct Visit {
        qint64 opened = 0;
        qint64 closed = -1;  // when the server was seen to end the connection
        std::size_t sent = 0;
    };
    // Writes the answer; returns when the server is gone or the receiver stops.
    using Behaviour = std::function<void(RawReceiver &, int fd, Visit &)>;

    explicit RawReceiver(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
        clock_.start();
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(listenFd_, 16) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~RawReceiver() {
        stopping_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        for (auto &t : connections_) t.join();
        ::close(listenFd_);
    }
    int port() const { return port_; }
    bool stopping() const { return stopping_; }
    qint64 now() const { return clock_.elapsed(); }
    std::vector<Visit> visits() {
        std::lock_guard lock(mutex_);
        return visits_;
    }
    // Waits, letting the test's event loop run, until `done` holds for the visits.
    bool waitFor(const std::function<bool(const std::vector<Visit> &)> &done, int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (!done(visits())) {
            if (t.elapsed() > timeoutMs) return false;
            QTest::qWait(20);
        }
        return true;
    }

    // True once the server has closed its end.
    static bool gone(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        char c;
        return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    bool sendAll(int fd, const std::string &bytes, Visit &visit) {
        std::size_t off = 0;
        while (off < bytes.size() && !stopping_) {
            ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
            std::lock_guard lock(mutex_);
            visit.sent += static_cast<std::size_t>(n);
        }
        return off == bytes.size();
    }

private:
    void acceptLoop() {
        while (!stopping_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::size_t index;
            {
                std::lock_guard lock(mutex_);
                visits_.push_back({now()});
                index = visits_.size() - 1;
            }
            connections_.emplace_back([this, fd, index] { serve(fd, index); });
        }
    }
    void serve(int fd, std::size_t index) {
        // The request: its head, then as many bytes as it declares.
        std::string got;
        char buf[4096];
        QDeadlineTimer deadline(5000);
        for (;;) {
            auto end = got.find("\r\n\r\n");
            if (end != std::string::npos) {
                auto cl = got.find("Content-Length: ");
                std::size_t length = cl != std::string::npos && cl < end ? std::stoul(got.substr(cl + 16)) : 0;
                if (got.size() >= end + 4 + length) break;
            }
            pollfd p{fd, POLLIN, 0};
            if (deadline.hasExpired() || ::poll(&p, 1, 50) < 0) break;
            if (!p.revents) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        Visit visit;
        behaviour_(*this, fd, visit);
        while (!stopping_ && !gone(fd)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            std::lock_guard lock(mutex_);
            visits_[index].sent = visit.sent;
            visits_[index].closed = stopping_ ? -1 : now();
        }
        ::close(fd);
    }

    Behaviour behaviour_;
    QElapsedTimer clock_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // touched by the acceptor only, until it has ended
    std::mutex mutex_;
    std::vector<Visit> visits_;
};

// Sends a status line, then one byte of headers every 100 ms, never reaching the end of the head.
void trickleHead(RawReceiver &r, int fd, RawReceiver::Visit &visit) {
    if (!r.sendAll(fd, "HTTP/1.1 200 OK\r\n", visit)) return;
    const std::string line = "X-Slowly: yes\r\n";
    for (std::size_t i = 0; !r.stopping() && !RawReceiver::gone(fd); ++i) {
        if (!r.sendAll(fd, line.substr(i % line.size(), 1), visit)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A well-formed "200 OK" whose head is 16 MB of headers.
void floodHead(RawReceiver &r, int fd, RawReceiver::Visit &visit) {
    if (!r.sendAll(fd, "HTTP/1.1 200 OK\r\n", visit)) return;
    std::string block;
    for (int i = 0; block.size() < (64u << 10); ++i) block += "X-Pad-" + std::to_string(i) + ": " + std::string(100, 'p') + "\r\n";
    for (std::size_t sent = 0; sent < (16u << 20); sent += block.size())
        if (!r.sendAll(fd, block, visit)) return;
    r.sendAll(fd, "Content-Length: 0\r\n\r\n", visit);
}

// A self-signed certificate for 127.0.0.1 (valid from 2000 to 2999) and its key.
const char *const kTlsCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBTjCB9qADAgECAhRZwvKJ3m83zvr6FJQzH4hkA16HiTAKBggqhkjOPQQDAjAU\n"
    "MRIwEAYDVQQDDAkxMjcuMC4wLjEwIBcNMDAwMTAxMDAwMDAwWhgPMjk5OTEyMzEw\n"
    "MDAwMDBaMBQxEjAQBgNVBAMMCTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49\n"
    "AwEHA0IABKE6R+002iT07k40tyYTROKCs3rt5+sYeQn0N9VCWZAwXLeLYcH/yveR\n"
    "FLTqpQXxUwahW+WnpfhGsCKqab14u0ejJDAiMA8GA1UdEQQIMAaHBH8AAAEwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNHADBEAiBfunB104wOPfzw2alUdB3l\n"
    "7VDn+9xtgZK5dOj0y0YN0gIgFcxME9lnxSrfC3I0LVlgti3QdfX9Sf+xwmN7/aj6\n"
    "AOw=\n"
    "-----END CERTIFICATE-----\n";
const char *const kTlsKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg7WOgdr8zhLdXiSEl\n"
    "D2pcIwhnOUSn/yAq5eGwa+Ne1NehRANCAAShOkftNNok9O5ONLcmE0TigrN67efr\n"
    "GHkJ9DfVQlmQMFy3i2HB/8r3kRS06qUF8VMGoVvlp6X4RrAiqmm9eLtH\n"
    "-----END PRIVATE KEY-----\n";

// An https receiver on loopback with that certificate: answers 204 to every request and keeps the
// delivery ids it was sent.
class TlsReceiver {
public:
    bool listen() {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(QByteArray(kTlsCertificate)));
        config.setPrivateKey(QSslKey(QByteArray(kTlsKey), QSsl::Ec));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(config);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                auto got = std::make_shared<QByteArray>();
                QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, got] {
                    *got += socket->readAll();
                    const qsizetype end = got->indexOf("\r\n\r\n");
                    const qsizetype length = got->indexOf("Content-Length: ");
                    if (end < 0 || length < 0 || got->size() < end + 4 + got->mid(length + 16, 12).split('\r').first().toInt())
                        return;
                    const qsizetype id = got->indexOf("X-Velmora-Delivery: ");
                    if (id >= 0) deliveries << got->mid(id + 20, got->indexOf("\r\n", id) - id - 20);
                    socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return server_.listen(QHostAddress::LocalHost);
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + "/tls"; }
    QByteArrayList deliveries;

private:
    QSslServer server_;
};

// This machine's own name when it resolves to loopback addresses only, else "".
std::string loopbackName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) return {};
    bool loopback = found != nullptr;
    for (addrinfo *a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET)
            loopback = loopback && (ntohl(reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr.s_addr) >> 24) == 127;
        else if (a->ai_family == AF_INET6)
            loopback = loopback && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr);
    }
    freeaddrinfo(found);
    return loopback ? std::string(name) : std::string();
}

const std::string kSecret = "whsec-7f3a9c-do-not-leak";

QStringList serverArgs(bool allowPrivate) {
    QStringList args{"--otp-code", q(kCode), "--webhook-retry-ms", "50", "--webhook-attempts", "3",
                     "--webhook-timeout-seconds", "2"};
    if (allowPrivate) args << "--allow-private-webhooks";
    return args;
}

// A workspace with one project, owned by a fresh account.
struct Workspace {
    Account owner;
    std::string org;
    std::string project;
};

Workspace makeWorkspace(Api &api, const std::string &email) {
    Workspace w;
    w.owner = makeAccount(api, email, "Olga Owner");
    w.org = str(api.post("/organizations/", {{"name", "Acme"}}, w.owner.token).data(), "id");
    w.project = str(api.post("/projects/", {{"name", "Rocket"}}, w.owner.token, w.org).data(), "id");
    return w;
}

Reply createHook(Api &api, const Workspace &w, const std::string &url, const Json &events,
                 const std::optional<std::string> &secret = std::nullopt) {
    Json body = {{"url", url}, {"events", events}, {"description", "Test receiver"}};
    if (secret) body["secret"] = *secret;
    return api.post("/integrations/webhooks/", body, w.owner.token, w.org);
}

std::string newIssue(Api &api, const Workspace &w, const std::string &title) {
    return str(api.post("/projects/" + w.project + "/issues/", {{"title", title}}, w.owner.token, w.org).data(), "id");
}

// Polls the hook's deliveries (letting the receiver answer meanwhile) until `done` holds for them.
Json waitForDeliveries(Api &api, const Workspace &w, const std::string &hook, const std::function<bool(const Json &)> &done,
                       int timeoutMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    Json list;
    do {
        list = api.get("/integrations/webhooks/" + hook + "/deliveries/", w.owner.token, w.org).data();
        if (list.is_array() && done(list)) return list;
        QTest::qWait(50);
    } while (clock.elapsed() < timeoutMs);
    return list;
}

bool settled(const Json &list, std::size_t n) {
    if (list.size() != n) return false;
    for (const auto &d : list)
        if (str(d, "status") == "pending") return false;
    return true;
}

}  // namespace

class WebhooksTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    std::unique_ptr<Api> api;
    TestHttpServer receiver;
    Workspace ws;

private slots:
    void initTestCase() {
        QVERIFY(receiver.listen());
        QVERIFY2(server.start(serverArgs(true)), qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        ws = makeWorkspace(*api, "owner@example.com");
        QVERIFY(!ws.project.empty());
    }

    void cleanup() { QCOMPARE(api->serverErrors(), 0); }

    void cleanupTestCase() {
        api.reset();
        QCOMPARE(server.terminate(), 0);
        // The secret is written nowhere the server prints to.
        QVERIFY(!server.output().contains(q(kSecret)));
    }

    void creationIsChecked_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        const QString shape = "The URL must start with http:// or https:// and name a host";
        const QString reserved = "Webhooks may not be sent to link-local, metadata or reserved addresses";
        auto row = [](const char *name, const Json &body, const QString &error) {
            QTest::newRow(name) << QByteArray::fromStdString(body.dump()) << error;
        };
        auto hook = [](const std::string &url) { return Json{{"url", url}, {"events", {"issue.created"}}}; };
        row("scheme that only begins with http", hook("httpx://example.com/h"), shape);
        row("ftp scheme", hook("ftp://example.com/h"), shape);
        row("no scheme", hook("example.com/hook"), shape);
        row("no host", hook("http:///hook"), shape);
        row("scheme only", hook("https://"), shape);
        row("user and password", hook("http://user:pw@example.com/"), "The URL must not contain a user name or password");
        row("port out of range", hook("http://example.com:70000/"), "The URL's port must be a number from 1 to 65535");
        row("space inside", hook("http://exa mple.com/"), "The URL must not contain spaces or control characters");
        // Allowed loopback and private receivers never open the way to these.
        row("metadata address", hook("http://169.254.169.254/latest/meta-data"), reserved);
        row("IPv6 link-local", hook("http://[fe80::1]:8080/"), reserved);
        row("metadata inside IPv6", hook("http://[::ffff:169.254.169.254]/"), reserved);
        row("unspecified address", hook("http://0.0.0.0/"), reserved);
        row("metadata in translated IPv6", hook("http://[::ffff:0:169.254.169.254]/"), reserved);
        // Resolvers take these for IPv4 addresses (127.0.0.1, 169.254.169.254): only the plain form is.
        const QString numeric = "Write an IPv4 address as four numbers from 0 to 255, like 192.0.2.10";
        row("two-part shorthand", hook("http://127.1/"), numeric);
        row("one hex number", hook("http://0x7f000001/"), numeric);
        row("one decimal number", hook("http://2130706433/"), numeric);
        row("octal part", hook("http://0177.0.0.1/"), numeric);
        row("metadata in hex parts", hook("http://0xa9.0xfe.0xa9.0xfe/latest"), numeric);
        row("address with a trailing dot", hook("http://169.254.169.254./"), numeric);
        row("part over 255", hook("http://1.2.3.256/"), numeric);
        row("url missing", Json{{"events", {"issue.created"}}}, "\"url\" is required");
        row("url too long", hook("https://example.com/" + std::string(2100, 'a')), "\"url\" is too long (at most 2048 bytes)");
        row("events missing", Json{{"url", "https://example.com/"}}, "Choose at least one event");
        row("events empty", Json{{"url", "https://example.com/"}, {"events", Json::array()}}, "Choose at least one event");
        row("event unknown", Json{{"url", "https://example.com/"}, {"events", {"issue.exploded"}}},
            "Unknown event \"issue.exploded\"");
        row("events not text", Json{{"url", "https://example.com/"}, {"events", {1}}}, "\"events\" must be an array of strings");
        Json longSecret = hook("https://example.com/");
        longSecret["secret"] = std::string(300, 's');
        row("secret too long", longSecret, "\"secret\" is too long (at most 256 bytes)");
    }

    void creationIsChecked() {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        auto r = api->raw("POST", "/api/v1/integrations/webhooks/",
                          {{"Authorization", "Bearer " + ws.owner.token}, {"X-Organization-ID", ws.org}}, body.toStdString(),
                          "application/json");
        QVERIFY2(r.status == 400, qPrintable(r.describe()));
        QCOMPARE(q(r.error()), error);
    }

    void theSecretIsKeptButNeverShown() {
        auto created = createHook(*api, ws, "HTTPS://hooks.example.com/in?x=1",
                                  {"issue.updated", "issue.created", "issue.updated"}, kSecret);
        QVERIFY2(created.status == 201, qPrintable(created.describe()));
        const std::string id = str(created.data(), "id");
        QCOMPARE(created.data()["events"], Json({"issue.updated", "issue.created"}));  // order kept, repeat dropped
        QCOMPARE(created.data()["is_active"], Json(true));
        QVERIFY(!created.data().contains("secret"));
        QVERIFY(created.body.find(kSecret) == std::string::npos);
        auto list = api->get("/integrations/webhooks/", ws.owner.token, ws.org);
        QCOMPARE(list.status, 200);
        QVERIFY(list.body.find(id) != std::string::npos && list.body.find(kSecret) == std::string::npos);
        auto one = api->get("/integrations/webhooks/" + id + "/", ws.owner.token, ws.org);
        QVERIFY(one.status == 200 && one.body.find(kSecret) == std::string::npos);
        auto activity = api->get("/organizations/" + ws.org + "/activity/", ws.owner.token, ws.org);
        QVERIFY(activity.body.find(id) != std::string::npos && activity.body.find(kSecret) == std::string::npos);

        QCOMPARE(api->del("/integrations/webhooks/" + id + "/", ws.owner.token, ws.org).status, 204);
        QCOMPARE(api->del("/integrations/webhooks/" + id + "/", ws.owner.token, ws.org).status, 404);
        QCOMPARE(api->get("/integrations/webhooks/", ws.owner.token, ws.org).data().size(), std::size_t(0));
    }

    void whoMaySeeAndChange() {
        const std::string hook = str(createHook(*api, ws, "https://example.com/a", {"issue.created"}).data(), "id");
        QVERIFY(!hook.empty());
        Account manager = makeAccount(*api, "manager@example.com", "Max Manager");
        QCOMPARE(api->post("/organizations/" + ws.org + "/members/", {{"email", manager.email}, {"role", "Manager"}},
                           ws.owner.token, ws.org).status, 201);
        Account developer = makeAccount(*api, "dev@example.com", "Dana Dev");
        QCOMPARE(api->post("/organizations/" + ws.org + "/members/", {{"email", developer.email}, {"role", "Developer"}},
                           ws.owner.token, ws.org).status, 201);
        Workspace other = makeWorkspace(*api, "other@example.com");

        // Managers may look (webhook.view) but not change (webhook.manage); developers may do neither.
        QCOMPARE(api->get("/integrations/webhooks/", manager.token, ws.org).status, 200);
        QCOMPARE(api->get("/integrations/webhooks/" + hook + "/deliveries/", manager.token, ws.org).status, 200);
        QCOMPARE(api->post("/integrations/webhooks/", {{"url", "https://example.com/b"}, {"events", {"issue.created"}}},
                           manager.token, ws.org).status, 403);
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", manager.token, ws.org).status, 403);
        QCOMPARE(api->get("/integrations/webhooks/", developer.token, ws.org).status, 403);
        QCOMPARE(api->get("/integrations/webhooks/", "", ws.org).status, 401);
        QCOMPARE(api->get("/integrations/webhooks/", ws.owner.token).status, 400);  // which workspace?
        // Another workspace's owner cannot reach this one's webhook through their own workspace.
        QCOMPARE(api->get("/integrations/webhooks/" + hook + "/deliveries/", other.owner.token, other.org).status, 404);
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", other.owner.token, other.org).status, 404);
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", ws.owner.token, ws.org).status, 204);
    }

    void aSubscribedEventArrivesOnceAndSigned() {
        receiver.clearRequests();
        receiver.on("POST", "/hook", Response::json(200, "{\"ok\": true}"));
        auto created = createHook(*api, ws, receiver.baseUrl().toStdString() + "/hook?source=velmora",
                                  {"issue.created", "issue.commented"}, kSecret);
        QVERIFY2(created.status == 201, qPrintable(created.describe()));
        const std::string hook = str(created.data(), "id");
        // Not subscribed: no delivery.
        QCOMPARE(api->post("/projects/", {{"name", "Unwatched"}}, ws.owner.token, ws.org).status, 201);
        const std::string issue = newIssue(*api, ws, "Signed and delivered");

        Json list = waitForDeliveries(*api, ws, hook, [](const Json &l) { return settled(l, 1); });
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(q(str(list[0], "status")), QString("success"));
        QCOMPARE(list[0]["response_status_code"], Json(200));
        QCOMPARE(list[0]["attempt_count"], Json(1));
        QCOMPARE(q(str(list[0], "event_type")), QString("issue.created"));
        QVERIFY(list[0]["error_message"].is_null());
        QVERIFY(!list[0]["delivered_at"].is_null());

        QTest::qWait(200);
        QCOMPARE(receiver.count("POST", "/hook"), 1);
        const RecordedRequest got = receiver.requests("POST", "/hook").first();
        QCOMPARE(got.rawQuery, QString("source=velmora"));
        QCOMPARE(got.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(got.header("X-Velmora-Event"), QByteArray("issue.created"));
        const QByteArray timestamp = got.header("X-Velmora-Timestamp");
        QVERIFY(qAbs(timestamp.toLongLong() - QDateTime::currentSecsSinceEpoch()) < 120);
        const QByteArray expected =
            "sha256=" + QMessageAuthenticationCode::hash(timestamp + "." + got.body, QByteArray::fromStdString(kSecret),
                                                         QCryptographicHash::Sha256)
                            .toHex();
        QCOMPARE(got.header("X-Velmora-Signature"), expected);

        Json payload = Json::parse(got.body.toStdString(), nullptr, false);
        QVERIFY(payload.is_object());
        QCOMPARE(q(str(payload, "event")), QString("issue.created"));
        QCOMPARE(q(str(payload, "workspace_id")), q(ws.org));
        QCOMPARE(q(str(payload, "delivery_id")), QString::fromLatin1(got.header("X-Velmora-Delivery")));
        QCOMPARE(q(str(payload, "delivery_id")), q(str(list[0], "id")));
        QVERIFY(!str(payload, "timestamp").empty());
        QCOMPARE(q(str(payload["data"]["issue"], "id")), q(issue));
        QCOMPARE(q(str(payload["data"]["issue"], "title")), QString("Signed and delivered"));
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", ws.owner.token, ws.org).status, 204);
    }

    void aFailingReceiverIsRetriedUntilFailed() {
        receiver.clearRequests();
        receiver.on("POST", "/broken", Response::text(500, "down"));
        const std::string hook =
            str(createHook(*api, ws, receiver.baseUrl().toStdString() + "/broken", {"issue.updated"}).data(), "id");
        const std::string issue = newIssue(*api, ws, "Will change");
        QCOMPARE(api->patch("/issues/" + issue + "/", {{"title", "Changed"}}, ws.owner.token, ws.org).status, 200);

        Json list = waitForDeliveries(*api, ws, hook, [](const Json &l) { return settled(l, 1); });
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(q(str(list[0], "status")), QString("failed"));
        QCOMPARE(list[0]["attempt_count"], Json(3));
        QCOMPARE(list[0]["response_status_code"], Json(500));
        QVERIFY(str(list[0], "error_message").find("500") != std::string::npos);
        QCOMPARE(receiver.count("POST", "/broken"), 3);
        // Without a secret the requests are not signed, and every attempt sends the same delivery.
        for (const auto &r : receiver.requests("POST", "/broken")) {
            QVERIFY(!r.hasHeader("X-Velmora-Signature"));
            QCOMPARE(r.body, receiver.requests("POST", "/broken").first().body);
        }
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", ws.owner.token, ws.org).status, 204);
    }

    // The worker sends outside the database lock: a receiver that does not answer costs the requests
    // that queue deliveries nothing noticeable.
    void aHangingReceiverDoesNotSlowRequests() {
        receiver.clearRequests();
        receiver.on("POST", "/stuck", Response::empty(200).withDelay(10000));
        const std::string hook =
            str(createHook(*api, ws, receiver.baseUrl().toStdString() + "/stuck", {"issue.created"}).data(), "id");
        newIssue(*api, ws, "First, which the worker is stuck sending");
        QVERIFY(receiver.waitForRequests(1, 10000));
        qint64 slowest = 0;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            QVERIFY(!newIssue(*api, ws, "Meanwhile " + std::to_string(i)).empty());
            slowest = std::max(slowest, t.elapsed());
        }
        // The receiver holds the worker for seconds; a request waiting on it would take that long.
        QVERIFY2(slowest < 1000, qPrintable(QString("slowest request: %1 ms").arg(slowest)));
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", ws.owner.token, ws.org).status, 204);
    }

    // A receiver that trickles its answer's head holds one sender until the send's deadline (2 s
    // here); the deliveries to other receivers go out meanwhile.
    void aTricklingReceiverHoldsUpNoOneElse() {
        RawReceiver slow(trickleHead);
        receiver.clearRequests();
        receiver.on("POST", "/fast", Response::empty(204));
        const std::string slowHook =
            str(createHook(*api, ws, "http://127.0.0.1:" + std::to_string(slow.port()) + "/slow", {"issue.created"}).data(), "id");
        newIssue(*api, ws, "To the slow receiver");
        QVERIFY(slow.waitFor([](const auto &v) { return !v.empty(); }, 5000));
        const std::string fastHook =
            str(createHook(*api, ws, receiver.baseUrl().toStdString() + "/fast", {"issue.created"}).data(), "id");
        QElapsedTimer t;
        t.start();
        newIssue(*api, ws, "To both");
        Json fast = waitForDeliveries(*api, ws, fastHook, [](const Json &l) { return settled(l, 1); }, 8000);
        QVERIFY2(settled(fast, 1) && str(fast[0], "status") == "success", fast.dump().c_str());
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString("the other receiver waited %1 ms").arg(t.elapsed())));

        // The slow send ended at its deadline, though the receiver was still sending.
        QVERIFY(slow.waitFor([](const auto &v) { return !v.empty() && v[0].closed >= 0; }, 8000));
        const auto first = slow.visits()[0];
        QVERIFY2(first.closed - first.opened < 3000, qPrintable(QString("the send took %1 ms").arg(first.closed - first.opened)));
        Json list = waitForDeliveries(*api, ws, slowHook, [](const Json &l) {
            return !l.empty() && l.back().value("attempt_count", 0) >= 1;
        });
        QVERIFY2(!list.empty() && str(list.back(), "error_message").find("Timed out") != std::string::npos, list.dump().c_str());
        QCOMPARE(api->del("/integrations/webhooks/" + slowHook + "/", ws.owner.token, ws.org).status, 204);
        QCOMPARE(api->del("/integrations/webhooks/" + fastHook + "/", ws.owner.token, ws.org).status, 204);
    }

    // However long a receiver's answer head is, no more than the cap of it is read.
    void aFloodedAnswerHeadIsCapped() {
        RawReceiver flood(floodHead);
        const std::string hook =
            str(createHook(*api, ws, "http://127.0.0.1:" + std::to_string(flood.port()) + "/flood", {"issue.created"}).data(), "id");
        newIssue(*api, ws, "To the flooding receiver");
        Json list = waitForDeliveries(*api, ws, hook, [](const Json &l) { return !l.empty() && l[0].value("attempt_count", 0) >= 1; });
        QVERIFY2(!list.empty() && list[0].value("attempt_count", 0) >= 1, list.dump().c_str());
        QVERIFY2(str(list[0], "status") != "success", list.dump().c_str());
        QVERIFY(list[0]["response_status_code"].is_null());
        QCOMPARE(q(str(list[0], "error_message")), QString("The receiver's answer headers are longer than 64 KiB"));
        QVERIFY(flood.waitFor([](const auto &v) { return !v.empty() && v[0].closed >= 0; }, 5000));
        QVERIFY2(flood.visits()[0].sent < (16u << 20), "the server read the whole head");
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", ws.owner.token, ws.org).status, 204);
    }

    // An https receiver's certificate is checked against the trusted roots and the URL's host: one
    // that is not trusted gets nothing; once trusted, the delivery goes through.
    void httpsReceiversAreVerified() {
        TlsReceiver tls;
        QVERIFY(tls.listen());
        const std::string hook = str(createHook(*api, ws, tls.url(), {"issue.created"}).data(), "id");
        newIssue(*api, ws, "To an untrusted receiver");
        Json list = waitForDeliveries(*api, ws, hook, [](const Json &l) { return !l.empty() && l[0].value("attempt_count", 0) >= 1; });
        QVERIFY2(!list.empty() && str(list[0], "error_message").find("certificate was refused") != std::string::npos,
                 list.dump().c_str());
        QVERIFY(tls.deliveries.isEmpty());
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", ws.owner.token, ws.org).status, 204);

        QTemporaryDir dir;
        QFile roots(dir.filePath("roots.pem"));
        QVERIFY(roots.open(QIODevice::WriteOnly) && roots.write(kTlsCertificate) > 0);
        roots.close();
        ServerProcess trusting;
        qputenv("SSL_CERT_FILE", roots.fileName().toLocal8Bit());  // the server's only trusted root
        const bool started = trusting.start(serverArgs(true));
        qunsetenv("SSL_CERT_FILE");
        QVERIFY2(started, qPrintable(trusting.output()));
        Api a(trusting.port());
        Workspace w = makeWorkspace(a, "tls@example.com");
        const std::string trusted = str(createHook(a, w, tls.url(), {"issue.created"}).data(), "id");
        newIssue(a, w, "To a trusted receiver");
        list = waitForDeliveries(a, w, trusted, [](const Json &l) { return settled(l, 1); });
        QVERIFY2(settled(list, 1) && str(list[0], "status") == "success", list.dump().c_str());
        QCOMPARE(list[0]["response_status_code"], Json(204));
        QCOMPARE(tls.deliveries, QByteArrayList{QByteArray::fromStdString(str(list[0], "id"))});
        QCOMPARE(trusting.terminate(), 0);
    }

    void pendingDeliveriesOutliveARestart() {
        QTemporaryDir dir;
        receiver.clearRequests();
        receiver.on("POST", "/later", Response::empty(200).withDelay(30000));
        std::string hook;
        Workspace w;
        {
            ServerProcess first;
            QVERIFY2(first.start(serverArgs(true) << "--webhook-timeout-seconds" << "20", dir.path()), qPrintable(first.output()));
            Api a(first.port());
            w = makeWorkspace(a, "restart@example.com");
            hook = str(createHook(a, w, receiver.baseUrl().toStdString() + "/later", {"issue.created"}).data(), "id");
            newIssue(a, w, "Sent across a restart");
            QVERIFY(receiver.waitForRequests(1, 10000));
            // The worker is in the middle of a request: stopping ends it at once, not after its timeout.
            QElapsedTimer t;
            t.start();
            QCOMPARE(first.terminate(), 0);
            QVERIFY2(t.elapsed() < 5000, qPrintable(QString("stop took %1 ms").arg(t.elapsed())));
        }
        const QByteArray deliveryId = receiver.requests().first().header("X-Velmora-Delivery");
        receiver.on("POST", "/later", Response::empty(204));
        ServerProcess second;
        QVERIFY2(second.start(serverArgs(true), dir.path()), qPrintable(second.output()));
        Api a(second.port());
        Json list = waitForDeliveries(a, w, hook, [](const Json &l) { return settled(l, 1); });
        QCOMPARE(q(str(list[0], "status")), QString("success"));
        QCOMPARE(list[0]["attempt_count"], Json(1));  // the interrupted request was no attempt
        QCOMPARE(list[0]["response_status_code"], Json(204));
        QCOMPARE(int(receiver.requests().size()), 2);
        QCOMPARE(receiver.requests().last().header("X-Velmora-Delivery"), deliveryId);
        QCOMPARE(second.terminate(), 0);
    }

    void loopbackAndPrivateNeedTheServerOption() {
        ServerProcess strict;
        QVERIFY2(strict.start(serverArgs(false)), qPrintable(strict.output()));
        Api a(strict.port());
        Workspace w = makeWorkspace(a, "strict@example.com");
        const QString refused = "Webhooks may not be sent to loopback or private addresses on this server";
        const std::string port = std::to_string(receiver.port());
        const std::vector<std::string> urls = {"http://127.0.0.1:" + port + "/hook", "http://localhost:" + port + "/",
                                               "http://10.1.2.3/", "http://192.168.0.10/", "http://[::1]:" + port + "/",
                                               "http://[fd12::1]/", "http://[::ffff:127.0.0.1]/",
                                               "http://[::ffff:0:127.0.0.1]:" + port + "/", "http://[::ffff:0:10.0.0.1]/"};
        for (const std::string &url : urls) {
            auto r = createHook(a, w, url, {"issue.created"});
            QVERIFY2(r.status == 400, qPrintable(q(url) + ": " + r.describe()));
            QCOMPARE(q(r.error()), refused);
        }
        // A name is judged by the addresses it resolves to when the request is sent; the refusal does
        // not tell whoever reads the deliveries what the name resolved to.
        const std::string name = loopbackName();
        if (name.empty()) {
            QCOMPARE(strict.terminate(), 0);
            QSKIP("this machine's name does not resolve to loopback only");
        }
        receiver.clearRequests();
        auto sneaky = createHook(a, w, "http://" + name + ":" + port + "/sneaky", {"issue.created"});
        QVERIFY2(sneaky.status == 201, qPrintable(sneaky.describe()));
        newIssue(a, w, "Must not reach loopback");
        Json list = waitForDeliveries(a, w, str(sneaky.data(), "id"), [](const Json &l) { return settled(l, 1); });
        QCOMPARE(q(str(list[0], "status")), QString("failed"));
        QCOMPARE(list[0]["attempt_count"], Json(1));
        QVERIFY(list[0]["response_status_code"].is_null());
        const std::string error = str(list[0], "error_message");
        QVERIFY2(error.find("loopback or private") != std::string::npos, list[0].dump().c_str());
        QVERIFY2(error.find("127.") == std::string::npos && error.find("::1") == std::string::npos, error.c_str());
        QCOMPARE(int(receiver.requests().size()), 0);
        QCOMPARE(strict.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(WebhooksTest)
#include "webhooks.moc"
