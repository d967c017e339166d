#include "webhooks/DeliveryWorker.h"

#include "util/Util.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <vector>

namespace vs::webhooks {

namespace {

bool validHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

AddressClass classifyV4(std::uint32_t a) {
    auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    if (a == 0x646464C8u) return AddressClass::Forbidden;  // 100.100.100.200, a cloud metadata service
    if (in(0x00000000u, 8) || in(0xA9FE0000u, 16) || in(0xE0000000u, 4) || in(0xF0000000u, 4))
        return AddressClass::Forbidden;  // "this network", link-local (and metadata), multicast, reserved
    if (in(0x7F000000u, 8)) return AddressClass::Loopback;
    if (in(0x0A000000u, 8) || in(0xAC100000u, 12) || in(0xC0A80000u, 16) || in(0x64400000u, 10) ||
        in(0xC6120000u, 15) || in(0xC0000000u, 24))
        return AddressClass::Private;
    return AddressClass::Public;
}

std::uint32_t v4At(const unsigned char *b) {
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

AddressClass classifyV6(const unsigned char *b) {
    static const unsigned char zeros[16] = {};
    static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const unsigned char nat64Prefix[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    static const unsigned char ec2Metadata[16] = {0xFD, 0, 0x0E, 0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54};
    if (std::memcmp(b, zeros, 15) == 0 && b[15] <= 1)
        return b[15] == 1 ? AddressClass::Loopback : AddressClass::Forbidden;
    // IPv4 carried in IPv6 (mapped, compatible, NAT64, 6to4) is judged by the IPv4 address.
    if (std::memcmp(b, mappedPrefix, 12) == 0 || std::memcmp(b, zeros, 12) == 0 || std::memcmp(b, nat64Prefix, 12) == 0)
        return classifyV4(v4At(b + 12));
    if (b[0] == 0x20 && b[1] == 0x02) {
        AddressClass inner = classifyV4(v4At(b + 2));
        return inner == AddressClass::Public ? AddressClass::Public : inner;
    }
    if (std::memcmp(b, ec2Metadata, 16) == 0) return AddressClass::Forbidden;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressClass::Forbidden;  // fe80::/10 link-local
    if (b[0] == 0xFF) return AddressClass::Forbidden;                          // multicast
    if ((b[0] & 0xFE) == 0xFC) return AddressClass::Private;                   // fc00::/7 unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return AddressClass::Private;   // fec0::/10 site-local
    return AddressClass::Public;
}

std::string refusal(AddressClass c, bool allowPrivate) {
    if (c == AddressClass::Forbidden) return "Webhooks may not be sent to link-local, metadata or reserved addresses";
    if ((c == AddressClass::Loopback || c == AddressClass::Private) && !allowPrivate)
        return "Webhooks may not be sent to loopback or private addresses on this server";
    return {};
}

}  // namespace

std::optional<Target> parseUrl(const std::string &url, std::string &error) {
    const std::string shape = "The URL must start with http:// or https:// and name a host";
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) {
            error = "The URL must not contain spaces or control characters";
            return std::nullopt;
        }
    }
    auto sep = url.find("://");
    if (sep == std::string::npos) {
        error = shape;
        return std::nullopt;
    }
    Target t;
    t.scheme = toLower(url.substr(0, sep));
    if (t.scheme != "http" && t.scheme != "https") {
        error = shape;
        return std::nullopt;
    }
    std::string rest = url.substr(sep + 3);
    auto end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    std::string tail = end == std::string::npos ? std::string() : rest.substr(end);
    if (authority.find('@') != std::string::npos) {
        error = "The URL must not contain a user name or password";
        return std::nullopt;
    }
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) {
            error = shape;
            return std::nullopt;
        }
        t.host = authority.substr(1, close - 1);
        unsigned char buf[16];
        if (inet_pton(AF_INET6, t.host.c_str(), buf) != 1) {
            error = "The URL's host is not a valid IPv6 address";
            return std::nullopt;
        }
        std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                error = shape;
                return std::nullopt;
            }
            portText = after.substr(1);
            if (portText.empty()) portText = "x";
        }
    } else {
        auto colon = authority.find(':');
        t.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1).empty() ? "x" : authority.substr(colon + 1);
        if (t.host.empty() || t.host.size() > 253 || !std::all_of(t.host.begin(), t.host.end(), validHostChar) ||
            t.host.front() == '.' || t.host.front() == '-') {
            error = shape;
            return std::nullopt;
        }
    }
    if (t.host.empty()) {
        error = shape;
        return std::nullopt;
    }
    if (!portText.empty()) {
        bool digits = portText.size() <= 5 && std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; });
        int port = digits ? std::stoi(portText) : 0;
        if (port < 1 || port > 65535) {
            error = "The URL's port must be a number from 1 to 65535";
            return std::nullopt;
        }
        t.port = port;
    } else {
        t.port = t.scheme == "https" ? 443 : 80;
    }
    tail = tail.substr(0, tail.find('#'));
    t.path = tail.empty() || tail[0] != '/' ? "/" + tail : tail;
    return t;
}

AddressClass classifyAddress(const std::string &ip) {
    unsigned char buf[16];
    if (inet_pton(AF_INET, ip.c_str(), buf) == 1) return classifyV4(v4At(buf));
    if (inet_pton(AF_INET6, ip.c_str(), buf) == 1) return classifyV6(buf);
    return AddressClass::Forbidden;
}

std::string refusedHost(const std::string &host, bool allowPrivate) {
    unsigned char buf[16];
    if (inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1)
        return refusal(classifyAddress(host), allowPrivate);
    std::string h = toLower(host);
    while (!h.empty() && h.back() == '.') h.pop_back();
    if (h == "localhost" || (h.size() > 10 && h.compare(h.size() - 10, 10, ".localhost") == 0))
        return refusal(AddressClass::Loopback, allowPrivate);
    return {};
}

std::string hmacSha256Hex(const std::string &key, const std::string &message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(message.data()),
         message.size(), out, &len);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        s.push_back(hex[out[i] >> 4]);
        s.push_back(hex[out[i] & 0xF]);
    }
    return s;
}

namespace {

// Longest an idle worker goes without looking for deliveries it was not woken for.
constexpr std::int64_t kIdleLookMs = 15000;

}  // namespace

DeliveryWorker::DeliveryWorker(store::Db &db, WorkerOptions options) : db_(db), options_(options) {}

std::chrono::milliseconds DeliveryWorker::leaseLength() const {
    // Past the longest one send can take: the connect, the request and the answer each within the
    // time-out, the whole read within three of them (see send), and the name lookup.
    return std::max<std::chrono::milliseconds>(std::chrono::seconds(30), 4 * options_.timeout + std::chrono::seconds(10));
}

bool DeliveryWorker::claim(Due &due) {
    const std::int64_t now = nowMs();
    due.lease = now + leaseLength().count();
    // Also re-checks that it is still pending and due: another worker may have sent it meanwhile.
    store::Db::Transaction tx(db_);
    std::int64_t won = db_.exec("UPDATE webhook_deliveries SET next_attempt_at = ? "
                                "WHERE id = ? AND status = 'pending' AND next_attempt_at <= ?",
                                due.lease, due.id, now);
    if (won != 1) return false;
    // Attempts counted since it was picked (by another worker, in between) count too.
    auto row = db_.queryOne("SELECT attempt_count FROM webhook_deliveries WHERE id = ?", due.id);
    if (row) due.attempts = row->integer(0);
    tx.commit();
    return true;
}

void DeliveryWorker::release(const Due &due) {
    db_.exec("UPDATE webhook_deliveries SET next_attempt_at = ? WHERE id = ? AND status = 'pending' AND next_attempt_at = ?",
             nowMs(), due.id, due.lease);
}

DeliveryWorker::~DeliveryWorker() { stop(); }

void DeliveryWorker::start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] { loop(); });
}

void DeliveryWorker::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    cv_.notify_one();
}

void DeliveryWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (inFlight_) inFlight_->stop();
    }
    cv_.notify_one();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void DeliveryWorker::loop() {
    for (;;) {
        std::optional<std::int64_t> next;
        try {
            next = sendDue();
        } catch (const std::exception &e) {
            // A database fault: say so and try again a little later rather than spin.
            std::cerr << "Webhook delivery error: " << e.what() << std::endl;
            next = nowMs() + 1000;
        }
        // Deliveries another server on the same database stored, or claimed and then died with, are
        // noticed by looking again now and then: only this server's own writes wake this worker.
        std::int64_t wait = kIdleLookMs;
        if (next) wait = std::clamp<std::int64_t>(*next - nowMs(), 0, kIdleLookMs);
        std::unique_lock lock(mutex_);
        auto ready = [this] { return woken_ || stopping_; };
        cv_.wait_for(lock, std::chrono::milliseconds(wait), ready);
        if (stopping_) return;
        woken_ = false;
    }
}

std::optional<std::int64_t> DeliveryWorker::sendDue() {
    static const char *const kDue =
        "SELECT d.id, d.event_type, d.payload, d.attempt_count, w.url, w.secret FROM webhook_deliveries d "
        "JOIN webhooks w ON w.id = d.webhook_id "
        "WHERE d.status = 'pending' AND w.is_active = 1 AND d.next_attempt_at <= ? "
        "ORDER BY d.next_attempt_at, d.rowid LIMIT 20";
    for (;;) {
        std::vector<Due> batch;
        for (const auto &r : db_.query(kDue, nowMs()))
            batch.push_back({r.str(0), r.str(1), r.str(2), r.integer(3), r.str(4), r.optStr(5)});
        if (batch.empty()) break;
        for (auto &due : batch) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return std::nullopt;
            }
            if (!claim(due)) continue;  // another server's worker is sending it
            Outcome outcome = send(due);
            bool stopped = false;
            {
                std::lock_guard lock(mutex_);
                stopped = stopping_;
            }
            if (stopped) {
                // A request cut short by stop() is not an attempt: the delivery stays pending, due now.
                release(due);
                return std::nullopt;
            }
            record(due, outcome);
        }
    }
    auto row = db_.queryOne("SELECT MIN(d.next_attempt_at) FROM webhook_deliveries d JOIN webhooks w ON w.id = d.webhook_id "
                            "WHERE d.status = 'pending' AND w.is_active = 1");
    if (!row || row->isNull(0)) return std::nullopt;
    return row->integer(0);
}

DeliveryWorker::Outcome DeliveryWorker::send(const Due &due) {
    Outcome out;
    std::string error;
    auto target = parseUrl(due.url, error);
    if (!target) {
        out.permanent = true;
        out.error = error;
        return out;
    }
    // Every address the name stands for must be allowed; the request then goes to the checked one,
    // so a second lookup cannot lead it elsewhere.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(target->host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        out.error = "Cannot resolve " + target->host + ": " + gai_strerror(rc);
        return out;
    }
    std::vector<std::string> addresses;
    for (addrinfo *a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr, text, sizeof text);
        else if (a->ai_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr, text, sizeof text);
        else
            continue;
        addresses.emplace_back(text);
    }
    freeaddrinfo(found);
    if (addresses.empty()) {
        out.error = "Cannot resolve " + target->host;
        return out;
    }
    for (const auto &a : addresses) {
        std::string refused = refusal(classifyAddress(a), options_.allowPrivate);
        if (!refused.empty()) {
            out.permanent = true;
            out.error = refused + " (" + target->host + " is " + a + ")";
            return out;
        }
    }

    std::string hostForUrl = target->host.find(':') != std::string::npos ? "[" + target->host + "]" : target->host;
    httplib::Client client(target->scheme + "://" + hostForUrl + ":" + std::to_string(target->port));
    client.set_hostname_addr_map({{target->host, addresses.front()}});
    client.set_connection_timeout(options_.timeout);
    client.set_read_timeout(options_.timeout);
    client.set_write_timeout(options_.timeout);
    client.set_follow_location(false);
    client.set_keep_alive(false);

    const std::string timestamp = std::to_string(nowMs() / 1000);
    httplib::Request req;
    req.method = "POST";
    req.path = target->path;
    req.body = due.payload;
    req.set_header("Content-Type", "application/json");
    req.set_header("User-Agent", "velmora-server-webhooks/1");
    req.set_header("X-Velmora-Event", due.eventType);
    req.set_header("X-Velmora-Delivery", due.id);
    req.set_header("X-Velmora-Timestamp", timestamp);
    if (due.secret && !due.secret->empty())
        req.set_header("X-Velmora-Signature", "sha256=" + hmacSha256Hex(*due.secret, timestamp + "." + due.payload));
    int status = 0;
    std::size_t received = 0;
    bool capped = false;
    const auto deadline = std::chrono::steady_clock::now() + 3 * options_.timeout;
    req.response_handler = [&](const httplib::Response &r) {
        status = r.status;
        return true;
    };
    // Only the status matters: read at most a little of the body, and not for longer than the deadline.
    req.content_receiver = [&](const char *, std::size_t n, std::uint64_t, std::uint64_t) {
        received += n;
        if (received > options_.maxResponseBytes || std::chrono::steady_clock::now() > deadline) {
            capped = true;
            return false;
        }
        return true;
    };

    {
        std::lock_guard lock(mutex_);
        if (stopping_) return out;
        inFlight_ = &client;
    }
    httplib::Response res;
    httplib::Error err = httplib::Error::Success;
    bool sent = client.send(req, res, err);
    {
        std::lock_guard lock(mutex_);
        inFlight_ = nullptr;
    }
    // The handler saw the status unless the answer had no body to read (204, for one).
    if (sent) status = res.status;
    if (!sent && !(capped && status > 0)) {
        if (status > 0) out.status = status;
        out.error = "Request failed: " + httplib::to_string(err);
        return out;
    }
    out.status = status;
    out.success = status >= 200 && status < 300;
    if (!out.success) out.error = "The receiver answered HTTP " + std::to_string(status);
    return out;
}

void DeliveryWorker::record(const Due &due, const Outcome &outcome) {
    const std::int64_t attempts = due.attempts + 1;
    const std::string now = nowIso();
    std::optional<std::int64_t> code;
    if (outcome.status) code = *outcome.status;
    std::optional<std::string> error;
    if (!outcome.error.empty()) error = outcome.error;
    // Only while the lease is this worker's: one that ran out went to another worker, whose outcome counts.
    std::int64_t changed = 0;
    if (outcome.success || outcome.permanent || attempts >= options_.maxAttempts) {
        changed = db_.exec("UPDATE webhook_deliveries SET status = ?, attempt_count = ?, response_status_code = ?, "
                           "error_message = ?, delivered_at = ? WHERE id = ? AND status = 'pending' AND next_attempt_at = ?",
                           outcome.success ? "success" : "failed", attempts, code, error, now, due.id, due.lease);
    } else {
        std::int64_t delay = options_.retryBase.count();
        for (std::int64_t i = 1; i < attempts && delay < 86400000; ++i) delay *= 4;
        changed = db_.exec("UPDATE webhook_deliveries SET attempt_count = ?, response_status_code = ?, error_message = ?, "
                           "delivered_at = ?, next_attempt_at = ? WHERE id = ? AND status = 'pending' AND next_attempt_at = ?",
                           attempts, code, error, now, nowMs() + delay, due.id, due.lease);
    }
    if (changed == 0) std::cerr << "Webhook delivery " << due.id << ": the claim ran out before its outcome was recorded" << std::endl;
}

}  // namespace vs::webhooks
