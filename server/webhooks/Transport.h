#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The wire of one webhook request: name lookup, connection, TLS, the POST and the head of the answer,
// all of it within one deadline and ended at once by a stop. Plain sockets and OpenSSL rather than a
// general HTTP client, so that no step can wait longer than the deadline or hold more of an answer
// than the cap.
namespace vs::webhooks {

using SteadyClock = std::chrono::steady_clock;

// Raised once, on stop: every wait below watches it and gives up when it is.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;
    void raise();
    int fd() const { return fd_; }

private:
    int fd_;
};

struct Resolved {
    std::vector<std::string> addresses;  // numeric, in the resolver's order
    std::string error;                   // when there are none
    bool stopped = false;
};
// The addresses of `host` (a name or a numeric address), or an error once the deadline passes. The
// lookup runs on a thread of its own that is left to finish when the deadline comes first.
Resolved resolve(const std::string &host, SteadyClock::time_point deadline, const StopSignal &stop);

struct PostRequest {
    bool tls = false;
    std::string host;     // as in the URL (the TLS name to verify), an IPv6 literal without brackets
    std::string address;  // the checked numeric address to connect to
    int port = 0;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct PostResult {
    int status = 0;       // the final status of the answer; 0 when none was read
    std::string error;    // why, when there is no status
    bool stopped = false;
};
// Sends the request and reads the answer's head (1xx heads skipped), at most `maxHeadBytes` of it;
// the body is left unread. Errors never name the address that was connected to.
PostResult post(const PostRequest &request, SteadyClock::time_point deadline, std::size_t maxHeadBytes,
                const StopSignal &stop);

}  // namespace vs::webhooks
