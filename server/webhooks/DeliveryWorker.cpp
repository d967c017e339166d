#include "webhooks/DeliveryWorker.h"

#include "util/Util.h"
#include "webhooks/Transport.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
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
    static const unsigned char translatedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    static const unsigned char nat64Prefix[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    static const unsigned char localNat64Prefix[6] = {0, 0x64, 0xFF, 0x9B, 0, 0x01};
    static const unsigned char ec2Metadata[16] = {0xFD, 0, 0x0E, 0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54};
    if (std::memcmp(b, zeros, 15) == 0 && b[15] <= 1)
        return b[15] == 1 ? AddressClass::Loopback : AddressClass::Forbidden;
    // IPv4 carried in IPv6 (mapped, translated, compatible, NAT64, 6to4) is judged by the IPv4 address.
    if (std::memcmp(b, mappedPrefix, 12) == 0 || std::memcmp(b, translatedPrefix, 12) == 0 ||
        std::memcmp(b, zeros, 12) == 0 || std::memcmp(b, nat64Prefix, 12) == 0)
        return classifyV4(v4At(b + 12));
    // A local-use NAT64 prefix leads to whatever its network's translator was set up to reach.
    if (std::memcmp(b, localNat64Prefix, 6) == 0) return AddressClass::Private;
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

// Resolvers read a host whose last label is a number as an IPv4 address, and take shorthand for
// it too: "127.1", "0x7f000001", "2130706433" and "0177.0.0.1" all reach 127.0.0.1.
bool numericHost(std::string host) {
    if (!host.empty() && host.back() == '.') host.pop_back();
    std::string last = host.substr(host.rfind('.') == std::string::npos ? 0 : host.rfind('.') + 1);
    if (last.empty()) return false;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    return std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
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
        // Only the plain form, so that the address judged here is the one a resolver reaches.
        unsigned char v4[4];
        if (numericHost(t.host) && inet_pton(AF_INET, t.host.c_str(), v4) != 1) {
            error = "Write an IPv4 address as four numbers from 0 to 255, like 192.0.2.10";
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

// " AND d.webhook_id NOT IN (?, ...)" for the webhooks in `busy`, whose ids go into `params`.
std::string notBusy(const std::vector<std::string> &busy, store::Params &params) {
    if (busy.empty()) return {};
    std::string sql = " AND d.webhook_id NOT IN (";
    for (std::size_t i = 0; i < busy.size(); ++i) {
        sql += i ? ", ?" : "?";
        params.emplace_back(busy[i]);
    }
    return sql + ")";
}

}  // namespace

DeliveryWorker::DeliveryWorker(store::Db &db, WorkerOptions options)
    : db_(db), options_(options), stop_(std::make_unique<StopSignal>()) {
    options_.senders = std::max<std::size_t>(1, options_.senders);
}

std::chrono::milliseconds DeliveryWorker::leaseLength() const {
    // Past the longest one send can take (its deadline covers the lookup, the connection and the
    // answer's head), with room for recording the outcome and for clocks of servers that differ a little.
    return std::max<std::chrono::milliseconds>(std::chrono::seconds(30), options_.timeout + std::chrono::seconds(15));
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
    if (!threads_.empty() || stopping_) return;
    for (std::size_t i = 0; i < options_.senders; ++i) threads_.emplace_back([this] { loop(); });
}

void DeliveryWorker::wake() {
    {
        std::lock_guard lock(mutex_);
        ++wakes_;
    }
    cv_.notify_all();
}

void DeliveryWorker::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    stop_->raise();
    cv_.notify_all();
    for (auto &t : threads) {
        if (!t.joinable()) continue;
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
}

bool DeliveryWorker::stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void DeliveryWorker::loop() {
    std::uint64_t seen;
    {
        std::lock_guard lock(mutex_);
        seen = wakes_;
    }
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
        cv_.wait_for(lock, std::chrono::milliseconds(wait), [&] { return wakes_ != seen || stopping_; });
        if (stopping_) return;
        seen = wakes_;
    }
}

std::optional<std::int64_t> DeliveryWorker::sendDue() {
    for (;;) {
        // Webhooks that another thread here is sending to wait for it: one send per receiver at a time.
        std::vector<std::string> busy;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return std::nullopt;
            busy.assign(busy_.begin(), busy_.end());
        }
        store::Params params{nowMs()};
        std::string sql =
            "SELECT d.id, d.webhook_id, d.event_type, d.payload, d.attempt_count, w.url, w.secret FROM webhook_deliveries d "
            "JOIN webhooks w ON w.id = d.webhook_id "
            "WHERE d.status = 'pending' AND w.is_active = 1 AND d.next_attempt_at <= ?" +
            notBusy(busy, params) + " ORDER BY d.next_attempt_at, d.rowid LIMIT 20";
        std::vector<Due> batch;
        for (const auto &r : db_.queryParams(sql, params))
            batch.push_back({r.str(0), r.str(1), r.str(2), r.str(3), r.integer(4), r.str(5), r.optStr(6)});
        if (batch.empty()) break;
        for (auto &due : batch) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return std::nullopt;
                if (!busy_.insert(due.webhookId).second) continue;
            }
            struct Done {
                DeliveryWorker &w;
                const std::string &hook;
                ~Done() {
                    std::lock_guard lock(w.mutex_);
                    w.busy_.erase(hook);
                }
            } done{*this, due.webhookId};
            if (!claim(due)) continue;  // another server's worker is sending it
            Outcome outcome = send(due);
            if (stopping()) {
                // A request cut short by stop() is not an attempt: the delivery stays pending, due now.
                release(due);
                return std::nullopt;
            }
            record(due, outcome);
        }
    }
    std::vector<std::string> busy;
    {
        std::lock_guard lock(mutex_);
        busy.assign(busy_.begin(), busy_.end());
    }
    // Deliveries of a webhook in flight are left to the thread sending to it, which looks again when done.
    store::Params params;
    std::string sql = "SELECT MIN(d.next_attempt_at) FROM webhook_deliveries d JOIN webhooks w ON w.id = d.webhook_id "
                      "WHERE d.status = 'pending' AND w.is_active = 1" +
                      notBusy(busy, params);
    auto rows = db_.queryParams(sql, params);
    if (rows.empty() || rows.front().isNull(0)) return std::nullopt;
    return rows.front().integer(0);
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
    // One deadline for the whole send, the name lookup included: the claim outlasts it.
    const auto deadline = SteadyClock::now() + options_.timeout;
    // Every address the name stands for must be allowed; the request then goes to the checked one,
    // so a second lookup cannot lead it elsewhere. The refusal does not say which address it was:
    // whoever reads the delivery log would learn how internal names resolve.
    Resolved found = resolve(target->host, deadline, *stop_);
    if (found.stopped) return out;
    if (found.addresses.empty()) {
        out.error = found.error;
        return out;
    }
    for (const auto &a : found.addresses) {
        std::string refused = refusal(classifyAddress(a), options_.allowPrivate);
        if (!refused.empty()) {
            out.permanent = true;
            out.error = refused;
            return out;
        }
    }

    PostRequest request;
    request.tls = target->scheme == "https";
    request.host = target->host;
    request.address = found.addresses.front();
    request.port = target->port;
    request.path = target->path;
    request.body = due.payload;
    const std::string timestamp = std::to_string(nowMs() / 1000);
    request.headers = {{"Content-Type", "application/json"},
                       {"User-Agent", "velmora-server-webhooks/1"},
                       {"X-Velmora-Event", due.eventType},
                       {"X-Velmora-Delivery", due.id},
                       {"X-Velmora-Timestamp", timestamp}};
    if (due.secret && !due.secret->empty())
        request.headers.emplace_back("X-Velmora-Signature", "sha256=" + hmacSha256Hex(*due.secret, timestamp + "." + due.payload));

    PostResult result = post(request, deadline, options_.maxHeadBytes, *stop_);
    if (result.stopped) return out;
    if (result.status == 0) {
        out.error = result.error;
        return out;
    }
    out.status = result.status;
    out.success = result.status >= 200 && result.status < 300;
    if (!out.success) out.error = "The receiver answered HTTP " + std::to_string(result.status);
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
