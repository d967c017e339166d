#pragma once

// Runs the real velmora-server binary on a free loopback port with a temporary data folder and talks
// to it over real HTTP: a REST client, a raw-socket event-stream reader and the server process.

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Client;
}

namespace vt {

using Json = nlohmann::json;

struct Reply {
    int status = 0;  // 0: no answer (connection failed)
    std::string body;
    std::string contentType;
    Json json;  // parsed body, or discarded when it is not JSON

    const Json &data() const &;   // the "data" member (or null)
    Json data() &&;               // a copy, so `for (x : api.get(...).data())` is safe
    std::string error() const;    // the "error" member as text, or ""
    QString describe() const;     // status and body, for failure messages
};

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the server with --port 0 and the given options; uses `dataDir` or a fresh temporary one.
    // Returns false (with the output in lastOutput()) when it does not come up.
    bool start(const QStringList &extraArgs = {}, const QString &dataDir = {});
    int port() const { return port_; }
    QString dataDir() const { return dataDir_; }
    QString dbPath() const { return dataDir_ + "/velmora.db"; }
    // Whether servers run on PostgreSQL (VELMORA_TEST_POSTGRES set, PG* variables naming a cluster);
    // then each data folder gets a database of its own, created on first start.
    static bool usesPostgres();
    QString dbName() const;
    QString dbUrl() const;  // what --db is given: a postgresql:// URL, or the SQLite file
    // Runs one statement on the server's database from outside (psql on PostgreSQL, the sqlite3 shell
    // otherwise); the first column of each row, one per line. Throws nothing: "ERROR: …" on failure.
    QString sql(const QString &statement) const;
    // Everything the server printed so far.
    QString output();
    // Waits until a printed line matches; returns the match.
    std::optional<QRegularExpressionMatch> waitForOutput(const QRegularExpression &re, int timeoutMs = 5000);
    // SIGTERM and wait: the exit code, or -1 when it crashed or did not stop in time.
    int terminate(int timeoutMs = 15000);
    void kill();
    bool running() const;
    qint64 pid() const { return proc_.processId(); }

private:
    bool createDatabase();
    QProcess proc_;
    std::unique_ptr<QTemporaryDir> tmp_;
    QString dataDir_;
    QString out_;
    int port_ = 0;
    int scanned_ = 0;
};

class Api {
public:
    explicit Api(int port);
    ~Api();

    // Paths below /api/v1 (as the client names them).
    Reply get(const std::string &path, const std::string &token = {}, const std::string &org = {});
    Reply post(const std::string &path, const Json &body, const std::string &token = {}, const std::string &org = {});
    Reply patch(const std::string &path, const Json &body, const std::string &token = {}, const std::string &org = {});
    Reply del(const std::string &path, const std::string &token = {}, const std::string &org = {});
    Reply upload(const std::string &path, const std::string &field, const std::string &filename,
                 const std::string &bytes, const std::string &token = {}, const std::string &org = {});
    // Any method and absolute path with raw headers and body.
    Reply raw(const std::string &method, const std::string &absPath, const std::vector<std::pair<std::string, std::string>> &headers,
              const std::string &body = {}, const std::string &contentType = {});

    // request-otp + verify-otp; returns the token or "".
    std::string signIn(const std::string &email, const std::string &code);
    // Creates an account through the registration endpoint; returns the user id or "".
    std::string registerUser(const std::string &email, const std::string &name);

    // Answers with a 5xx status seen so far: the server must never give one.
    int serverErrors() const { return serverErrors_; }
    int port() const { return port_; }

private:
    Reply finish(const void *result);
    int port_;
    int serverErrors_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

// A client of the realtime stream over a plain socket, so tests see exactly what goes on the wire and
// can drop the connection at will.
class SseClient {
public:
    struct Event {
        std::string name;
        std::string data;
        Json json;  // parsed data (discarded when not JSON)
    };

    SseClient() = default;
    ~SseClient();
    SseClient(const SseClient &) = delete;
    SseClient &operator=(const SseClient &) = delete;

    // Sent with every request ("Authorization", ...).
    std::vector<std::pair<std::string, std::string>> headers;
    // The loopback address the connection comes from (any of 127.0.0.0/8), so that a test can be
    // another client address; empty: the system's choice.
    std::string sourceAddress;

    // Connects and sends GET absPath (with "Accept: text/event-stream" unless told otherwise); reads
    // the status line and headers. False when the connection fails.
    bool open(int port, const std::string &absPath, bool acceptEventStream = true, int timeoutMs = 5000);
    // open() in two halves, so that many requests can be sent before any answer is read.
    bool send(int port, const std::string &absPath, bool acceptEventStream = true);
    bool readHead(int timeoutMs = 5000);
    int status() const { return status_; }
    std::string header(const std::string &lowerName) const;
    // The next complete event block (keep-alives included), or nothing after the timeout.
    std::optional<Event> next(int timeoutMs = 5000);
    // The next block whose event name is not "keep-alive".
    std::optional<Event> nextData(int timeoutMs = 5000);
    // True when the server ends the response (final chunk or closed connection) within the timeout.
    bool waitForEnd(int timeoutMs = 5000);
    // Body of a non-streaming answer (read fully).
    std::string readBody(int timeoutMs = 5000);
    void close();

private:
    bool fill(int timeoutMs);  // reads more bytes into raw_; false on timeout or EOF
    void decode();             // moves decoded body bytes from raw_ to text_
    int fd_ = -1;
    int status_ = 0;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string raw_;
    std::string text_;
    bool chunked_ = false;
    bool ended_ = false;
    bool eof_ = false;
};

// The fixed sign-in code the suites start the server with.
inline const std::string kCode = "135790";

struct Account {
    std::string token;
    std::string id;
    std::string email;
    std::string name;
};
// Registers an account and signs it in with kCode; token is "" on failure.
Account makeAccount(Api &api, const std::string &email, const std::string &name);

// A small PNG (valid signature), for avatar uploads.
std::string tinyPng();
// Text of a JSON string member, or "" when absent/not a string.
std::string str(const Json &j, const char *key);
// Comments posted to `issue` through `port` by `writers` threads until at least `atLeast` are
// acknowledged (10 s at most); then `kill` runs while the writers keep going. Returns every id the
// server acknowledged, to check that none was lost.
std::vector<std::string> commentsAcknowledgedAcrossKill(int port, const std::string &issue, const std::string &token,
                                                        const std::string &org, int writers, std::size_t atLeast,
                                                        const std::function<void()> &kill);
QString q(const std::string &s);

}  // namespace vt
