// Hostile requests at scale: a fixed-seed generator mutates the bodies, query strings, headers and
// path parameters of every route the server lists (signed in, signed out, as a member of another
// workspace). Every answer must be below 500, a refusal must carry an "error", the server must keep
// answering /health quickly, and it must print no sanitizer report.

#include "ServerHarness.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <random>

using namespace vt;

namespace {

struct RawAnswer {
    // A failed connect also leaves the status at 0, as does an answer without a status line or an
    // end of head.
    int status = 0;  // 0: no complete answer
    std::string contentType;
    std::string body;
};

// One request on its own connection ("Connection: close"), so any bytes can be sent and the answer is
// read to its end.
RawAnswer exchange(int port, const std::string &request, int timeoutMs = 10000) {
    RawAnswer out;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return out;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return out;
    }
    // Sending continues after partial writes and stops at the first error.
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may answer (413) and close before reading everything
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buf[65536];
    QElapsedTimer t;
    t.start();
    // Reading continues until the server closes, an error occurs, or the time runs out. The
    // request carries "Connection: close", so a normal answer ends with the server's close instead
    // of the full timeout.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The time left is computed from the total elapsed time, so all polls together wait at
        // most `timeoutMs`.
        int left = timeoutMs - static_cast<int>(t.elapsed());
        if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto headEnd = raw.find("\r\n\r\n");
    // Both the "HTTP/1.1 " prefix and a complete head are required; without them the status stays
    // 0, which fails the caller's range check.
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return out;
    out.status = std::atoi(raw.c_str() + 9);
    std::string head = raw.substr(0, headEnd);
    // `pos` points at the CRLF before each header line, and the search starts at the first CRLF,
    // so the status line is skipped. For "HTTP/1.1 200 OK\r\nContent-Type: a", pos is 15 and the
    // line starts at 17.
    for (std::size_t pos = head.find("\r\n"); pos != std::string::npos; pos = head.find("\r\n", pos + 2)) {
        auto end = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
        // The first 13 characters are compared with "content-type:" case-insensitively, and the
        // value is taken after any leading spaces.
        if (line.size() > 13 && QString::fromStdString(line.substr(0, 13)).compare("content-type:", Qt::CaseInsensitive) == 0)
            out.contentType = line.substr(line.find_first_not_of(' ', 13));
    }
    out.body = raw.substr(headEnd + 4);
    return out;
}

// Unreserved characters (letters, digits, "-", "_", ".", "~") pass through unchanged; every other
// byte becomes "%" and two uppercase hex digits, for example a space becomes "%20". Iterating as
// unsigned char keeps high bytes from shifting negative.
std::string percentEncode(const std::string &s) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// One line of the server's --list-routes output: method, path pattern with "{}" and "{*}"
// placeholders, and a cap name, where "upload" selects multipart bodies.
struct Route {
    std::string method;
    std::string pattern;
    std::string cap;
};

// Every random choice comes from one mt19937 with a fixed seed, so the sequence of choices repeats
// as long as the route list and the filled vectors are the same.
class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    // The test fills these before any request is generated. `orgs` must not be empty, because
    // `request` picks from it without checking.
    std::vector<std::string> ids;        // identifiers of real records, of both workspaces
    std::vector<std::string> tokens;     // sessions that may be sent
    std::vector<std::string> orgs;       // workspace ids that may be named
    std::string png;

    // This returns a uniform value in [0, n-1]; n must be positive, since n - 1 wraps around for
    // 0.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    // below(100) is 0–99, so chance(30) is true for 30 of the 100 values.
    bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
    template <class T>
    const T &pick(const std::vector<T> &v) { return v[below(v.size())]; }

    // std::string("\0x", 2) keeps the NUL byte, which a char-pointer constructor would stop at.
    std::string hostileText() {
        static const std::vector<std::string> texts = {
            "", " ", "0", "-1", "99999999999999999999", "1e309", "null", "true", "[]", "{}", "a'b\"c;--", "..", "../../etc/passwd",
            std::string("\0x", 2), "\xff\xfe", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x80\xae", "%00", "%FF", "$key", "#[].",
            "\xf0\x9f\x98\x80", "@Max Member", "<script>", std::string(300, 'a'), std::string(5000, 'z'), "\t\n\r"};
        return pick(texts);
    }

    // Real ids, which include the other workspace's records, let requests reach handlers past the
    // lookup; hostile text is percent-encoded so the request line stays parseable.
    std::string param() { return chance(60) && !ids.empty() ? pick(ids) : percentEncode(hostileText()); }

    // Each "{}" becomes one parameter. Each "{*}" becomes one to four segments, half of them
    // starting with "project_events/", and usually ends in ".json". For example, "/issues/{}/"
    // becomes "/issues/<id>/".
    std::string path(const std::string &pattern) {
        std::string out;
        std::size_t i = 0;
        while (i < pattern.size()) {
            if (pattern.compare(i, 3, "{*}") == 0) {
                std::string rest = chance(50) ? "project_events/" + param() : param();
                // below(4) adds zero to three more segments.
                for (int d = static_cast<int>(below(4)); d > 0; --d) rest += "/" + param();
                out += rest + (chance(85) ? ".json" : "");
                i += 3;
            } else if (pattern.compare(i, 2, "{}") == 0) {
                out += param();
                i += 2;
            } else {
                out += pattern[i++];
            }
        }
        if (chance(5)) out += "/" + param();
        return out;
    }

    // Zero to three pairs are added, the first after "?" and the rest after "&". One key in ten
    // gets no "=", and some values are malformed escapes such as "%" or "a%2".
    std::string query() {
        static const std::vector<std::string> keys = {"page", "page_size", "status", "priority", "search", "read", "days",
                                                      "orderBy", "limitToLast", "limitToFirst", "startAt", "print", "x"};
        static const std::vector<std::string> values = {"1", "25", "0", "-3", "100000000000", "abc", "true", "todo", "high",
                                                        "%22%24key%22", "%22%24value%22", "%FF", "%00", "%", "a%2", ""};
        std::string q;
        for (int n = static_cast<int>(below(4)); n > 0; --n) {
            q += q.empty() ? "?" : "&";
            q += pick(keys);
            if (chance(90)) q += "=" + (chance(80) ? pick(values) : percentEncode(hostileText()));
        }
        return q;
    }

    // There are fourteen kinds of value; every index from 12 up falls through to the default
    // hostile text.
    nlohmann::json value() {
        switch (below(14)) {
        case 0: return nullptr;
        case 1: return chance(50);
        // The result lies between -1,000,000 and 999,999.
        case 2: return static_cast<std::int64_t>(below(2000000)) - 1000000;
        case 3: return 1e308;
        // Parsing gives the largest unsigned 64-bit value, which does not fit a signed integer.
        case 4: return nlohmann::json::parse("18446744073709551615");
        case 5: return -0.5;
        case 6: return nlohmann::json::array({1, "x", nullptr});
        case 7: return nlohmann::json::object({{"a", nlohmann::json::object()}});
        case 8: return ids.empty() ? "" : pick(ids);
        case 9: return std::string(static_cast<std::size_t>(below(3000)), 'w');
        case 10: {
            nlohmann::json deep = nlohmann::json::array();
            // Sixty wraps around the empty array give 61 levels of nesting.
            for (int d = 0; d < 60; ++d) deep = nlohmann::json::array({deep});
            return deep;
        }
        case 11: return nlohmann::json::array({ids.empty() ? "" : pick(ids), "org.view", "nope"});
        default: {
            std::string t = hostileText();
            // The QString round trip replaces invalid UTF-8, since nlohmann's default dump throws
            // on it.
            return QString::fromUtf8(t.data(), static_cast<int>(t.size())).toStdString();  // valid UTF-8 form
        }
        }
    }

    std::string jsonBody() {
        static const std::vector<std::pair<std::string, nlohmann::json>> fields = {
            {"name", "Acme"}, {"title", "A title"}, {"description", "text"}, {"body", "hello @Owner"},
            {"email", "owner@example.com"}, {"role", "Developer"}, {"permissions", nlohmann::json::array({"org.view"})},
            {"status", "todo"}, {"priority", "high"}, {"position", 0}, {"to_column", "done"}, {"label_ids", nlohmann::json::array()},
            {"assigned_to", nullptr}, {"is_completed", true}, {"otp", kCode}, {"color", "#123456"}, {"token", "device"},
            {"platform", "linux"}, {"ids", nlohmann::json::array()}};
        // In 3% of bodies, 20000–39999 '[' characters are returned as raw text, never as JSON.
        if (chance(3)) return std::string(static_cast<std::size_t>(20000 + below(20000)), '[');
        nlohmann::json j = nlohmann::json::object();
        for (int n = 1 + static_cast<int>(below(4)); n > 0; --n) {
            const auto &[key, sample] = pick(fields);
            // A known field name keeps its usual value 60% of the time; otherwise it gets a random
            // value().
            j[key] = chance(60) ? sample : value();
        }
        if (chance(10)) j[percentEncode(hostileText())] = value();
        // The rarer form dumps compactly like the default, but replaces invalid UTF-8 instead of
        // throwing.
        std::string text = chance(5) ? j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : j.dump();
        // Three bodies in ten get one to three byte edits: overwrite, truncate, insert a random
        // byte, or duplicate a slice. The loop stops if a truncation empties the text.
        for (int n = chance(30) ? 1 + static_cast<int>(below(3)) : 0; n > 0 && !text.empty(); --n) {
            std::size_t at = below(text.size());
            switch (below(4)) {
            case 0: text[at] = static_cast<char>(below(256)); break;
            case 1: text.resize(at); break;
            case 2: text.insert(at, 1, static_cast<char>(below(256))); break;
            // This copies 1 to size-at bytes starting at `at` and inserts them at `at`. For
            // example, "abc" with at 1 and length 2 becomes "abcbc".
            default: text.insert(at, text.substr(at, below(text.size() - at) + 1)); break;
            }
        }
        return text;
    }

    // A multipart form for an upload route; returns the body and sets the content type.
    std::string multipart(std::string &contentType) {
        // Nine boundaries in ten are plain; the rest may contain characters a parser must reject
        // or escape.
        std::string boundary = chance(90) ? "fuzzBoundary" + std::to_string(below(1000)) : percentEncode(hostileText());
        contentType = "multipart/form-data; boundary=" + boundary;
        static const std::vector<std::string> fieldNames = {"file", "avatar", "picture", ""};
        std::string name = chance(85) ? pick(fieldNames) : percentEncode(hostileText());
        std::string filename = chance(70) ? "pic.png" : hostileText();
        std::string content;
        switch (below(4)) {
        case 0: content = png; break;
        case 1: content = "%PDF-1.4\n" + std::string(below(2000), 'p'); break;
        // This gives up to 3999 random bytes.
        case 2: for (std::size_t i = below(4000); i > 0; --i) content += static_cast<char>(below(256)); break;
        default: content = png + std::string(below(100), '\0'); break;
        }
        std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
                           filename + "\"\r\nContent-Type: " + (chance(80) ? "image/png" : hostileText()) + "\r\n\r\n" +
                           content + "\r\n--" + boundary + "--\r\n";
        // A quarter of forms are cut short at a random length, so the closing boundary is usually
        // lost.
        if (chance(25)) body.resize(below(body.size()));
        return body;
    }

    // The whole raw request is built here, and `shownPath` is returned for failure messages.
    // Content-Length is always the real body size, so the framing stays correct even when the body
    // does not.
    std::string request(const Route &route, int port, std::string &shownPath) {
        std::string method = route.method;
        // In 3% of requests the listed method is swapped for a random one, so routes also see
        // methods they do not serve.
        if (chance(3)) method = pick(std::vector<std::string>{"GET", "POST", "PATCH", "PUT", "DELETE", "OPTIONS"});
        shownPath = path(route.pattern) + (chance(30) ? query() : "");
        std::string body, contentType;
        // Only these three methods get a body and the Content-Type and Content-Length headers.
        bool hasBody = method == "POST" || method == "PATCH" || method == "PUT";
        if (hasBody) {
            if (route.cap == "upload" && chance(80)) {
                body = multipart(contentType);
            } else if (route.pattern == "/auth/register" && chance(50)) {
                body = "name=" + percentEncode(hostileText()) + "&email=" + percentEncode(chance(50) ? hostileText() : "x@example.com");
                contentType = "application/x-www-form-urlencoded";
            } else {
                body = jsonBody();
                contentType = chance(90) ? "application/json" : pick(std::vector<std::string>{"text/plain", "multipart/form-data", "", "application/json; charset=latin1"});
            }
        }
        // "Connection: close" lets exchange read until the server ends the connection.
        std::string req = method + " " + shownPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
        // Who asks: a member of the workspace, someone from another, nobody, or a forged session.
        if (!tokens.empty() && chance(85)) {
            // Eight tokens in ten are real sessions. The rest are, in equal parts, a real session
            // with "x" appended or hostile text.
            std::string token = chance(80) ? pick(tokens) : (chance(50) ? pick(tokens) + "x" : percentEncode(hostileText()));
            req += "Authorization: " + std::string(chance(95) ? "Bearer " : "Basic ") + token + "\r\n";
        }
        if (chance(70)) req += "X-Organization-ID: " + (chance(85) ? pick(orgs) : percentEncode(hostileText())) + "\r\n";
        if (chance(5)) req += "X-" + percentEncode(hostileText()) + "x: " + percentEncode(hostileText()) + "\r\n";
        if (hasBody) {
            // An empty content type, which one of the choices can be, leaves the header out.
            if (!contentType.empty()) req += "Content-Type: " + contentType + "\r\n";
            req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
        return req + "\r\n" + body;
    }

private:
    std::mt19937 rng_;
};

}  // namespace

class MutationTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    // These are filled from the server's own listing in initTestCase and sampled by the generator.
    std::vector<Route> routes;

private slots:
    // The route listing runs in a throwaway data directory. Only lines with exactly three
    // space-separated fields are kept, and at least 40 are required so that a broken listing
    // cannot pass with a tiny sample.
    void initTestCase() {
        // The routes as the server itself lists them, so a new route is covered as soon as it exists.
        QTemporaryDir listDir;
        QProcess list;
        list.start(QStringLiteral(VELMORA_SERVER_BINARY_FOR_TESTS), {"--data-dir", listDir.path(), "--list-routes"});
        QVERIFY(list.waitForFinished(30000));
        for (const auto &line : QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            auto parts = line.split(' ');
            if (parts.size() == 3) routes.push_back({parts[0].toStdString(), parts[1].toStdString(), parts[2].toStdString()});
        }
        QVERIFY2(routes.size() >= 40, qPrintable(QString("only %1 routes listed").arg(routes.size())));
        // Both caps are 64 KB, so the bodies of 20000–39999 '[' characters fit under the JSON cap
        // and reach the parser.
        QVERIFY2(server.start({"--otp-code", q(kCode), "--max-body-kb", "64", "--max-upload-kb", "64"}),
                 qPrintable(server.output()));
    }

    // The server's output is searched for sanitizer reports once it has stopped, and the last 4000
    // characters are shown on failure.
    void cleanupTestCase() {
        int code = server.terminate();
        QString out = server.output();
        QVERIFY2(!out.contains("runtime error") && !out.contains("Sanitizer"), qPrintable(out.right(4000)));
        QCOMPARE(code, 0);
    }

    void mutatedRequestsAreRefusedCleanly() {
        Api api(server.port());
        // A fixed seed makes the sequence of random choices the same on every run.
        Generator gen(20261216);
        gen.png = tinyPng();
        // Two workspaces with a record of every kind, so that mutated requests reach deep into the handlers.
        Account owner = makeAccount(api, "owner@example.com", "Owner");
        Account outsider = makeAccount(api, "outsider@example.com", "Max Member");
        QVERIFY(!owner.token.empty() && !outsider.token.empty());
        std::string orgA = str(api.post("/organizations/", {{"name", "Acme"}}, owner.token).data(), "id");
        std::string orgB = str(api.post("/organizations/", {{"name", "Other"}}, outsider.token).data(), "id");
        std::string project = str(api.post("/projects/", {{"name", "Rocket"}}, owner.token, orgA).data(), "id");
        std::string issue = str(api.post("/projects/" + project + "/issues/", {{"title", "Boom"}}, owner.token, orgA).data(), "id");
        std::string comment = str(api.post("/issues/" + issue + "/comments/", {{"body", "hi"}}, owner.token, orgA).data(), "id");
        std::string subtask = str(api.post("/issues/" + issue + "/subtasks/", {{"title", "Step"}}, owner.token, orgA).data(), "id");
        std::string attachmentUrl = str(api.upload("/issues/" + issue + "/attachments/", "file", "a.png", tinyPng(), owner.token, orgA).data(), "file_url");
        QVERIFY(!subtask.empty() && !comment.empty());
        gen.ids = {orgA, orgB, project, issue, comment, subtask, owner.id, outsider.id};
        for (const auto &r : api.get("/roles/", owner.token, orgA).data()) gen.ids.push_back(str(r, "id"));
        for (const auto &m : api.get("/organizations/" + orgA + "/members/", owner.token, orgA).data()) gen.ids.push_back(str(m, "id"));
        for (const auto &l : api.get("/labels/", owner.token, orgA).data()) gen.ids.push_back(str(l, "id"));
        // The id is the text after "/files/" (7 characters) with its last character dropped; for
        // example, ".../files/abc/" gives "abc".
        if (auto pos = attachmentUrl.find("/files/"); pos != std::string::npos)
            gen.ids.push_back(attachmentUrl.substr(pos + 7, attachmentUrl.size() - pos - 8));
        // Listing the owner twice makes two picks in three use the owner's session; `orgs` weights
        // orgA the same way.
        gen.tokens = {owner.token, owner.token, outsider.token};
        gen.orgs = {orgA, orgA, orgB};

        const int kRequests = 4000;
        QElapsedTimer clock;
        clock.start();
        std::map<int, int> statuses;
        int healthChecks = 0;
        // Iterations skipped for logout still count toward kRequests, so slightly fewer requests
        // may actually be sent.
        for (int i = 0; i < kRequests; ++i) {
            const Route &route = gen.pick(routes);
            // Signing out would end the sessions the rest of the run needs.
            if (route.pattern.find("logout") != std::string::npos) continue;
            std::string shownPath;
            std::string request = gen.request(route, server.port(), shownPath);
            RawAnswer a = exchange(server.port(), request);
            // A status of 0 is tallied too, so the summary shows exchanges that got no answer.
            ++statuses[a.status];
            QString where = QString("#%1 %2 %3 -> %4 %5").arg(i).arg(q(route.method), q(shownPath.substr(0, 200))).arg(a.status).arg(q(a.body.substr(0, 300)));
            // The lower bound also rejects 0, so a dropped connection or a missing answer fails
            // here.
            QVERIFY2(a.status >= 200 && a.status < 500, qPrintable(where));
            if (a.status >= 400 && a.contentType.rfind("text/html", 0) != 0) {
                // HTML answers are exempt. Any other refusal must be a JSON object with a
                // non-empty string "error"; parsing with exceptions off turns a bad body into a
                // failed check.
                auto j = nlohmann::json::parse(a.body, nullptr, false);
                QVERIFY2(j.is_object() && j.contains("error") && j["error"].is_string() && !j["error"].get<std::string>().empty(),
                         qPrintable(where));
            }
            // A check runs at i = 0, 200, …, 3800 whenever that iteration was not skipped above;
            // each one must answer 200 within 2 s.
            if (i % 200 == 0) {
                QElapsedTimer t;
                t.start();
                RawAnswer health = exchange(server.port(), "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 3000);
                QVERIFY2(health.status == 200 && t.elapsed() < 2000,
                         qPrintable(QString("/health after %1 requests: %2 in %3 ms").arg(i).arg(health.status).arg(t.elapsed())));
                ++healthChecks;
            }
        }
        QString summary;
        // std::map keeps the summary sorted by status code.
        for (auto [status, count] : statuses) summary += QString(" %1:%2").arg(status).arg(count);
        qInfo("%d mutated requests over %zu routes in %lld ms; statuses:%s", kRequests, routes.size(),
              static_cast<long long>(clock.elapsed()), qPrintable(summary));
        QVERIFY(healthChecks >= kRequests / 200);
        // Still serving real work afterwards.
        QCOMPARE(api.get("/auth/me/", owner.token).status, 200);
    }
};

// The tests run without a GUI application object.
QTEST_GUILESS_MAIN(MutationTest)
#include "mutation.moc"
