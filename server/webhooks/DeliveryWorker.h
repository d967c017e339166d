#pragma once

#include "store/Database.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Outgoing webhook requests: the address rules, the signature and the threads that send them.
namespace vs::webhooks {

// A receiver's address, from a URL that is exactly http or https with a host.
struct Target {
    std::string scheme;  // "http" or "https"
    std::string host;    // an IPv6 literal without its brackets
    int port = 0;
    std::string path;    // path and query, at least "/"
};
// Nothing when the text is not such a URL; `error` then says why.
std::optional<Target> parseUrl(const std::string &url, std::string &error);

enum class AddressClass {
    Public,
    Loopback,   // allowed only with the server option
    Private,    // private, shared and unique-local ranges: allowed only with the server option
    Forbidden,  // link-local, cloud metadata, unspecified, multicast and reserved: never
};
// Classifies a numeric IPv4 or IPv6 address (IPv4 inside IPv6 is judged as IPv4); text that is not
// an address is Forbidden.
AddressClass classifyAddress(const std::string &ip);
// For a URL's host as typed: refuses an address literal or "localhost" that the policy forbids, so
// the user hears at once. Names are judged again, by every address they resolve to, before each send.
// Returns the reason, or "" when the host may be used.
std::string refusedHost(const std::string &host, bool allowPrivate);

// Lower-case hex HMAC-SHA256.
std::string hmacSha256Hex(const std::string &key, const std::string &message);

struct WorkerOptions {
    bool allowPrivate = false;
    int maxAttempts = 5;
    std::chrono::milliseconds retryBase{10000};  // the n-th retry waits retryBase * 4^(n-1)
    std::chrono::seconds timeout{10};            // all of one send: lookup, connect, request, the answer's head
    std::size_t maxHeadBytes = 64u << 10;        // read no more of an answer's head (its body is not read)
    std::size_t senders = 4;                     // sends at once, one per receiver at a time
};

class StopSignal;

// Sends the stored pending deliveries, oldest due first, from a few threads at once: each takes a
// delivery whose webhook has no send in flight here, so a receiver that is slow to answer holds one
// thread until its deadline and the others go on with everyone else's deliveries. It holds the
// database only to pick the due deliveries and to record each outcome, never while a request is on
// the wire. Deliveries left pending by a stop (or a crash) are sent after the next start.
// Several servers may share the database, each with its worker: a worker sends only a delivery it
// has claimed. The claim moves the delivery's next attempt past the longest a send can take (a
// lease, well past the send's deadline), in one conditional update that only one worker can win; the
// outcome is recorded only while the lease is still this worker's. A claimer that dies leaves the
// delivery due again when its lease ends, and any worker then sends it; a stop hands the claim back
// at once.
class DeliveryWorker {
public:
    DeliveryWorker(store::Db &db, WorkerOptions options);
    ~DeliveryWorker();
    DeliveryWorker(const DeliveryWorker &) = delete;
    DeliveryWorker &operator=(const DeliveryWorker &) = delete;

    void start();
    // New deliveries were committed.
    void wake();
    // Ends the requests in flight (their deliveries stay pending) and joins the threads. Idempotent.
    void stop();

private:
    struct Due {
        std::string id;
        std::string webhookId;
        std::string eventType;
        std::string payload;
        std::int64_t attempts = 0;
        std::string url;
        std::optional<std::string> secret;
        std::int64_t lease = 0;  // the next_attempt_at this worker's claim set
    };
    struct Outcome {
        bool success = false;
        bool permanent = false;  // no retry can help
        std::optional<int> status;
        std::string error;
    };

    void loop();
    // Sends what is due; the time (ms since the epoch) of the next pending delivery, if any.
    std::optional<std::int64_t> sendDue();
    // Claims the delivery for this worker (sets due.lease); false when another worker has it.
    bool claim(Due &due);
    void release(const Due &due);
    Outcome send(const Due &due);
    void record(const Due &due, const Outcome &outcome);
    std::chrono::milliseconds leaseLength() const;
    bool stopping();

    store::Db &db_;
    WorkerOptions options_;
    std::unique_ptr<StopSignal> stop_;  // raised by stop(): every send in flight ends at once
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t wakes_ = 0;
    bool stopping_ = false;
    std::set<std::string> busy_;  // webhooks with a send in flight here
    std::vector<std::thread> threads_;
};

}  // namespace vs::webhooks
