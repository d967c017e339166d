#include "ServerHarness.h"

#include <QCryptographicHash>

#include <httplib.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#ifndef VELMORA_SERVER_BINARY
#error "VELMORA_SERVER_BINARY must name the server program"
#endif

namespace vt {

// ---------------------------------------------------------------------------------------------
const Json &Reply::data() const & {
    static const Json null;
    if (json.is_object() && json.contains("data")) return json["data"];
    return null;
}

Json Reply::data() && {
    if (json.is_object() && json.contains("data")) return std::move(json["data"]);
    return Json();
}

std::string Reply::error() const {
    if (json.is_object() && json.contains("error")) {
        const auto &e = json["error"];
        return e.is_string() ? e.get<std::string>() : e.dump();
    }
    return {};
}

QString Reply::describe() const {
    return QStringLiteral("status %1, body: %2").arg(status).arg(QString::fromStdString(body.substr(0, 600)));
}

std::string str(const Json &j, const char *key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

QString q(const std::string &s) { return QString::fromStdString(s); }

std::string tinyPng() {
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
        0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
        0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char *>(png), sizeof png);
}

// ---------------------------------------------------------------------------------------------
ServerProcess::~ServerProcess() {
    if (running()) terminate(10000);
}

bool ServerProcess::start(const QStringList &extraArgs, const QString &dataDir) {
    if (dataDir.isEmpty()) {
        if (!tmp_) tmp_ = std::make_unique<QTemporaryDir>();
        dataDir_ = tmp_->path();
    } else {
        dataDir_ = dataDir;
    }
    out_.clear();
    scanned_ = 0;
    port_ = 0;
    QStringList args{"--port", "0", "--data-dir", dataDir_};
    if (usesPostgres() && !extraArgs.contains("--db")) {
        if (!createDatabase()) return false;
        args << "--db" << dbUrl();
    }
    args += extraArgs;
    proc_.setProcessChannelMode(QProcess::MergedChannels);
    // A test that dies (an assertion, a sanitizer report) must not leave its server running.
    proc_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // VELMORA_SERVER_UNDER_TEST runs the suites against another build of the server (an older one, to
    // show that a test catches what it was written for).
    QString program = qEnvironmentVariable("VELMORA_SERVER_UNDER_TEST", QStringLiteral(VELMORA_SERVER_BINARY));
    proc_.start(program, args);
    if (!proc_.waitForStarted(10000)) return false;
    auto m = waitForOutput(QRegularExpression("listening on http://[^:\\s]+:(\\d+)"), 30000);
    if (!m) return false;
    port_ = m->captured(1).toInt();
    return port_ > 0;
}

bool ServerProcess::usesPostgres() { return !qEnvironmentVariableIsEmpty("VELMORA_TEST_POSTGRES"); }

QString ServerProcess::dbName() const {
    // One database per data folder, so a server restarted on the same folder finds its data again.
    return "vt_" + QString::fromLatin1(QCryptographicHash::hash(dataDir_.toUtf8(), QCryptographicHash::Sha1).toHex().left(20));
}

QString ServerProcess::dbUrl() const {
    // Host, port, user and password come from the PG* environment of the throw-away cluster.
    return usesPostgres() ? "postgresql:///" + dbName() : dataDir_ + "/velmora.db";
}

QString ServerProcess::sql(const QString &statement) const {
    QProcess p;
    if (usesPostgres()) p.start("psql", {"-XAtq", "-v", "ON_ERROR_STOP=1", "-d", dbName(), "-c", statement});
    else p.start("sqlite3", {"-cmd", ".timeout 5000", dbPath(), statement});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return "ERROR: " + QString::fromUtf8(p.readAllStandardError()).trimmed();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool ServerProcess::createDatabase() {
    QProcess check;
    check.start("psql", {"-XAtq", "-d", "postgres", "-c",
                         "SELECT 1 FROM pg_database WHERE datname = '" + dbName() + "'"});
    if (!check.waitForFinished(30000) || check.exitCode() != 0) {
        out_ += "psql failed: " + QString::fromUtf8(check.readAllStandardError());
        return false;
    }
    if (check.readAllStandardOutput().trimmed() == "1") return true;
    QProcess create;
    create.start("createdb", {dbName()});
    if (!create.waitForFinished(30000) || create.exitCode() != 0) {
        out_ += "createdb failed: " + QString::fromUtf8(create.readAllStandardError());
        return false;
    }
    return true;
}

QString ServerProcess::output() {
    out_ += QString::fromUtf8(proc_.readAll());
    return out_;
}

std::optional<QRegularExpressionMatch> ServerProcess::waitForOutput(const QRegularExpression &re, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        output();
        // Only whole lines after the last match count, so a line is matched once.
        int end = out_.lastIndexOf('\n');
        if (end >= scanned_) {
            QString lines = out_.mid(scanned_, end + 1 - scanned_);
            auto m = re.match(lines);
            if (m.hasMatch()) {
                int lineEnd = out_.indexOf('\n', scanned_ + m.capturedEnd(0));
                scanned_ = lineEnd < 0 ? end + 1 : lineEnd + 1;
                return m;
            }
        }
        if (deadline.hasExpired() || proc_.state() == QProcess::NotRunning) {
            output();
            return std::nullopt;
        }
        proc_.waitForReadyRead(static_cast<int>(std::min<qint64>(100, std::max<qint64>(1, deadline.remainingTime()))));
    }
}

int ServerProcess::terminate(int timeoutMs) {
    if (proc_.state() == QProcess::NotRunning) return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    proc_.terminate();
    if (!proc_.waitForFinished(timeoutMs)) {
        proc_.kill();
        proc_.waitForFinished(5000);
        output();
        return -1;
    }
    output();
    return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
}

void ServerProcess::kill() {
    proc_.kill();
    proc_.waitForFinished(5000);
    output();
}

bool ServerProcess::running() const { return proc_.state() != QProcess::NotRunning; }

// ---------------------------------------------------------------------------------------------
namespace {

httplib::Headers makeHeaders(const std::string &token, const std::string &org) {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    if (!org.empty()) h.emplace("X-Organization-ID", org);
    return h;
}

const std::string kApi = "/api/v1";

}  // namespace

Api::Api(int port) : port_(port), client_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
    client_->set_connection_timeout(5, 0);
    client_->set_read_timeout(20, 0);
    client_->set_write_timeout(20, 0);
    client_->set_keep_alive(true);
    client_->set_url_encode(false);  // tests send paths exactly as the client would
}

Api::~Api() = default;

Reply Api::finish(const void *resultPtr) {
    const auto &result = *static_cast<const httplib::Result *>(resultPtr);
    Reply r;
    if (!result) return r;
    r.status = result->status;
    r.body = result->body;
    r.contentType = result->get_header_value("Content-Type");
    r.json = Json::parse(r.body, nullptr, false);
    if (r.status >= 500) ++serverErrors_;
    return r;
}

Reply Api::get(const std::string &path, const std::string &token, const std::string &org) {
    auto res = client_->Get((kApi + path).c_str(), makeHeaders(token, org));
    return finish(&res);
}

Reply Api::post(const std::string &path, const Json &body, const std::string &token, const std::string &org) {
    auto res = client_->Post((kApi + path).c_str(), makeHeaders(token, org), body.dump(), "application/json");
    return finish(&res);
}

Reply Api::patch(const std::string &path, const Json &body, const std::string &token, const std::string &org) {
    auto res = client_->Patch((kApi + path).c_str(), makeHeaders(token, org), body.dump(), "application/json");
    return finish(&res);
}

Reply Api::del(const std::string &path, const std::string &token, const std::string &org) {
    auto res = client_->Delete((kApi + path).c_str(), makeHeaders(token, org));
    return finish(&res);
}

Reply Api::upload(const std::string &path, const std::string &field, const std::string &filename,
                  const std::string &bytes, const std::string &token, const std::string &org) {
    httplib::MultipartFormDataItems items{{field, bytes, filename, "application/octet-stream"}};
    auto res = client_->Post((kApi + path).c_str(), makeHeaders(token, org), items);
    return finish(&res);
}

Reply Api::raw(const std::string &method, const std::string &absPath,
               const std::vector<std::pair<std::string, std::string>> &headers, const std::string &body,
               const std::string &contentType) {
    httplib::Headers h;
    for (const auto &[k, v] : headers) h.emplace(k, v);
    httplib::Result res{nullptr, httplib::Error::Unknown};
    if (method == "GET") res = client_->Get(absPath.c_str(), h);
    else if (method == "POST") res = client_->Post(absPath.c_str(), h, body, contentType.c_str());
    else if (method == "PATCH") res = client_->Patch(absPath.c_str(), h, body, contentType.c_str());
    else if (method == "PUT") res = client_->Put(absPath.c_str(), h, body, contentType.c_str());
    else if (method == "DELETE") res = client_->Delete(absPath.c_str(), h);
    return finish(&res);
}

std::string Api::signIn(const std::string &email, const std::string &code) {
    if (post("/auth/request-otp/", {{"email", email}}).status != 200) return {};
    auto r = post("/auth/verify-otp/", {{"email", email}, {"otp", code}});
    if (r.status != 200) return {};
    return str(r.data(), "access_token");
}

std::string Api::registerUser(const std::string &email, const std::string &name) {
    auto res = client_->Post("/auth/register", Json{{"email", email}, {"name", name}}.dump(), "application/json");
    Reply r = finish(&res);
    return r.status == 201 ? str(r.data(), "id") : std::string();
}

Account makeAccount(Api &api, const std::string &email, const std::string &name) {
    Account a;
    a.email = email;
    a.name = name;
    a.id = api.registerUser(email, name);
    a.token = api.signIn(email, kCode);
    return a;
}

// ---------------------------------------------------------------------------------------------
SseClient::~SseClient() { close(); }

void SseClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SseClient::open(int port, const std::string &absPath, bool acceptEventStream, int timeoutMs) {
    return send(port, absPath, acceptEventStream) && readHead(timeoutMs);
}

bool SseClient::send(int port, const std::string &absPath, bool acceptEventStream) {
    close();
    raw_.clear();
    text_.clear();
    headers_.clear();
    ended_ = eof_ = chunked_ = false;
    status_ = 0;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (!sourceAddress.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, sourceAddress.c_str(), &from.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
            close();
            return false;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close();
        return false;
    }
    std::string req = "GET " + absPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (acceptEventStream) req += "Accept: text/event-stream\r\n";
    for (const auto &[name, value] : headers) req += name + ": " + value + "\r\n";
    req += "\r\n";
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        close();
        return false;
    }
    return true;
}

bool SseClient::readHead(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    std::size_t headerEnd;
    while ((headerEnd = raw_.find("\r\n\r\n")) == std::string::npos) {
        if (deadline.hasExpired() || !fill(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) return false;
    }
    std::string head = raw_.substr(0, headerEnd);
    raw_.erase(0, headerEnd + 4);
    auto lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    auto sp = statusLine.find(' ');
    status_ = sp == std::string::npos ? 0 : std::atoi(statusLine.c_str() + sp + 1);
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        auto e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            headers_.emplace_back(name, value);
        }
        pos = e + 2;
    }
    chunked_ = header("transfer-encoding").find("chunked") != std::string::npos;
    decode();
    return true;
}

std::string SseClient::header(const std::string &lowerName) const {
    for (const auto &[k, v] : headers_)
        if (k == lowerName) return v;
    return {};
}

bool SseClient::fill(int timeoutMs) {
    if (fd_ < 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    raw_.append(buf, static_cast<std::size_t>(n));
    return true;
}

void SseClient::decode() {
    if (!chunked_) {
        text_ += raw_;
        raw_.clear();
        return;
    }
    for (;;) {
        auto lineEnd = raw_.find("\r\n");
        if (lineEnd == std::string::npos) return;
        std::size_t size = std::strtoul(raw_.substr(0, lineEnd).c_str(), nullptr, 16);
        if (size == 0) {
            ended_ = true;
            raw_.clear();
            return;
        }
        if (raw_.size() < lineEnd + 2 + size + 2) return;
        text_.append(raw_, lineEnd + 2, size);
        raw_.erase(0, lineEnd + 2 + size + 2);
    }
}

std::optional<SseClient::Event> SseClient::next(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        auto sep = text_.find("\n\n");
        if (sep != std::string::npos) {
            std::string block = text_.substr(0, sep);
            text_.erase(0, sep + 2);
            Event ev;
            std::size_t pos = 0;
            while (pos <= block.size()) {
                auto e = block.find('\n', pos);
                if (e == std::string::npos) e = block.size();
                std::string line = block.substr(pos, e - pos);
                if (line.rfind("event:", 0) == 0) ev.name = line.substr(std::min(line.size(), line.find_first_not_of(' ', 6)));
                else if (line.rfind("data:", 0) == 0) ev.data = line.substr(std::min(line.size(), line.find_first_not_of(' ', 5)));
                pos = e + 1;
            }
            ev.json = Json::parse(ev.data, nullptr, false);
            return ev;
        }
        if (ended_ || deadline.hasExpired()) return std::nullopt;
        if (!fill(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            if (eof_) return std::nullopt;
            continue;
        }
        decode();
    }
}

std::optional<SseClient::Event> SseClient::nextData(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        auto ev = next(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        if (!ev) return std::nullopt;
        if (ev->name != "keep-alive") return ev;
    }
}

bool SseClient::waitForEnd(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!ended_ && !eof_) {
        if (deadline.hasExpired()) return false;
        if (fill(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) decode();
    }
    return true;
}

std::string SseClient::readBody(int timeoutMs) {
    std::size_t length = std::strtoul(header("content-length").c_str(), nullptr, 10);
    QDeadlineTimer deadline(timeoutMs);
    while (text_.size() < length && !deadline.hasExpired()) {
        if (fill(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) decode();
        else if (eof_) break;
    }
    return text_;
}

std::vector<std::string> commentsAcknowledgedAcrossKill(int port, const std::string &issue, const std::string &token,
                                                        const std::string &org, int writers, std::size_t atLeast,
                                                        const std::function<void()> &kill) {
    std::mutex mutex;
    std::vector<std::string> acknowledged;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            Api api(port);
            for (int i = 0; i < 2000 && !stop; ++i) {
                auto r = api.post("/issues/" + issue + "/comments/", {{"body", "w" + std::to_string(w) + "-" + std::to_string(i)}},
                                  token, org);
                if (r.status != 201) break;
                std::lock_guard lock(mutex);
                acknowledged.push_back(str(r.data(), "id"));
            }
        });
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        {
            std::lock_guard lock(mutex);
            if (acknowledged.size() >= atLeast) break;
        }
        QThread::msleep(10);
    }
    kill();  // while the writers keep going
    stop = true;
    for (auto &thread : threads) thread.join();
    return acknowledged;
}

}  // namespace vt
