/*
 * Carries out one webhook request over plain sockets and OpenSSL, under one deadline and one stop
 * signal. StopSignal wraps an eventfd that waitFor polls beside the socket, so raising it ends any
 * wait at once. resolve runs getaddrinfo on a detached thread and waits on that thread's own
 * StopSignal. post drives a Channel through connect, optional TLS, write and read, then reads only
 * the answer's head. Each failing Channel call records in why_ whether the deadline, the stop or a
 * fault ended it, and post's failed lambda turns that into the result.
 */
#include "webhooks/Transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vs::webhooks {

// Created with a zero counter and non-blocking; close-on-exec keeps the descriptor out of any
// child process.
StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

StopSignal::~StopSignal() { ::close(fd_); }

void StopSignal::raise() {
    // Raising again only adds to the counter; the descriptor is readable either way.
    std::uint64_t one = 1;
    // Never read: the descriptor stays readable, so every later wait sees it too.
    (void)!::write(fd_, &one, sizeof one);
}

namespace {

// TimedOut also stands for a poll failure other than EINTR.
enum class Wait { Ready, TimedOut, Stopped };

// Waits until `fd` is ready for `events` (fd < 0: only for the deadline or the stop).
Wait waitFor(int fd, short events, SteadyClock::time_point deadline, const StopSignal &stop) {
    for (;;) {
        // The time left is recomputed on every pass, so an interrupted poll never stretches the
        // deadline: with 1500 ms left and an EINTR after 400 ms, the next poll gets 1100.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) return Wait::TimedOut;
        pollfd p[2] = {{stop.fd(), POLLIN, 0}, {fd, events, 0}};
        // With fd < 0 only the stop descriptor is watched; the timeout is capped at INT_MAX
        // because poll takes an int.
        int rc = ::poll(p, fd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (rc < 0 && errno != EINTR) return Wait::TimedOut;
        // A poll that timed out or was interrupted loops back, where the deadline check decides
        // whether to give up.
        if (rc <= 0) continue;
        // The stop is checked first, so it wins when the socket is ready at the same moment.
        if (p[0].revents) return Wait::Stopped;
        return Wait::Ready;  // an error or hang-up too: the next call on the socket says which
    }
}

// Decides whether to skip the name lookup and to verify the certificate by IP address rather than
// by name; the parsed bytes are discarded.
bool isNumericAddress(const std::string &host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

SSL_CTX *clientContext() {
    // Built once, under the thread-safe initialisation of a function-local static; a failed
    // SSL_CTX_new leaves nullptr for every later call, which startTls reports.
    static SSL_CTX *ctx = [] {
        SSL_CTX *c = SSL_CTX_new(TLS_client_method());
        if (!c) return c;
        // Handshakes below TLS 1.2 are refused, and the peer must chain to the default trusted
        // roots.
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(c);
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        return c;
    }();
    return ctx;
}

// Takes the oldest queued OpenSSL error and drops the rest, so the next call starts with an empty
// queue.
std::string tlsError() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "TLS error";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

// One connection, plain or TLS, on a non-blocking socket: every call returns by the deadline.
class Channel {
public:
    // Keeps a reference to `stop`, which must outlive the Channel.
    Channel(SteadyClock::time_point deadline, const StopSignal &stop) : deadline_(deadline), stop_(stop) {}
    // The SSL object is freed before the socket is closed; SSL_set_fd does not hand it ownership
    // of the descriptor.
    ~Channel() {
        if (ssl_) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
    }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    // Why the last call failed: Ready with `error()` for a fault, or the deadline, or the stop.
    Wait why() const { return why_; }
    const std::string &error() const { return error_; }

    bool connect(const std::string &address, int port) {
        sockaddr_storage ss{};
        socklen_t len = 0;
        auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        // Only numeric addresses are accepted (resolve's output); one sockaddr_storage is filled
        // as IPv4 or IPv6, whichever parses.
        if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<std::uint16_t>(port));
            len = sizeof *v4;
        } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<std::uint16_t>(port));
            len = sizeof *v6;
        } else {
            return fault("Cannot connect to the receiver: not an address");
        }
        // Non-blocking, so the connect below can be bounded by await instead of the kernel's own
        // timeout.
        fd_ = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return fault(std::string("Cannot open a socket: ") + std::strerror(errno));
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&ss), len) == 0) return true;
        if (errno != EINPROGRESS) return fault(std::string("Cannot connect to the receiver: ") + std::strerror(errno));
        // Writability means the connect finished; SO_ERROR then says whether it succeeded.
        if (!await(POLLOUT)) return false;
        int err = 0;
        socklen_t errLen = sizeof err;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) err = errno;
        if (err != 0) return fault(std::string("Cannot connect to the receiver: ") + std::strerror(err));
        return true;
    }

    // TLS with the receiver's certificate checked against the system's trusted roots and the URL's host.
    bool startTls(const std::string &host) {
        SSL_CTX *ctx = clientContext();
        if (!ctx || !(ssl_ = SSL_new(ctx))) return fault("TLS is not available: " + tlsError());
        SSL_set_fd(ssl_, fd_);
        // An address literal is matched against the certificate's IP entries; a name is sent as
        // SNI and checked against the certificate's host names.
        if (isNumericAddress(host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl_, host.c_str());
            SSL_set1_host(ssl_, host.c_str());
        }
        for (;;) {
            // The error queue is emptied before each call, so SSL_get_error judges only this call.
            ERR_clear_error();
            int rc = SSL_connect(ssl_);
            if (rc == 1) return true;
            int e = SSL_get_error(ssl_, rc);
            // OpenSSL names the direction it needs; the loop waits for it and retries the
            // handshake.
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (!await(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return false;
                continue;
            }
            // A refused certificate gets its specific reason rather than the generic queue text.
            long verify = SSL_get_verify_result(ssl_);
            if (verify != X509_V_OK)
                return fault(std::string("The receiver's certificate was refused: ") + X509_verify_cert_error_string(verify));
            return fault("TLS handshake with the receiver failed: " + tlsError());
        }
    }

    bool writeAll(const std::string &bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            const char *p = bytes.data() + off;
            std::size_t n = bytes.size() - off;
            if (ssl_) {
                ERR_clear_error();
                // After a WANT the same bytes are offered again, because off did not move.
                int rc = SSL_write(ssl_, p, static_cast<int>(std::min<std::size_t>(n, INT_MAX)));
                if (rc > 0) {
                    off += static_cast<std::size_t>(rc);
                    continue;
                }
                int e = SSL_get_error(ssl_, rc);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                    if (!await(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return false;
                    continue;
                }
                return fault("Sending to the receiver failed: " + tlsError());
            }
            // MSG_NOSIGNAL makes a closed peer give EPIPE instead of a SIGPIPE.
            ssize_t rc = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (rc > 0) {
                off += static_cast<std::size_t>(rc);
            } else if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!await(POLLOUT)) return false;
            } else if (rc < 0 && errno != EINTR) {
                return fault(std::string("Sending to the receiver failed: ") + std::strerror(errno));
            }
        }
        return true;
    }

    // Bytes read, 0 at the end of the answer, -1 on a failure (see why()).
    long read(char *buf, std::size_t size) {
        for (;;) {
            if (ssl_) {
                ERR_clear_error();
                int rc = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
                if (rc > 0) return rc;
                int e = SSL_get_error(ssl_, rc);
                // The receiver's close_notify: an orderly end of the answer.
                if (e == SSL_ERROR_ZERO_RETURN) return 0;
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                    if (!await(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return -1;
                    continue;
                }
                if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;  // closed without close_notify
                fault("Reading the receiver's answer failed: " + tlsError());
                return -1;
            }
            ssize_t rc = ::recv(fd_, buf, size, 0);
            // recv returning 0 means the receiver closed; post reads it as an end without an
            // answer.
            if (rc >= 0) return static_cast<long>(rc);
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!await(POLLIN)) return -1;
            } else if (errno != EINTR) {
                fault(std::string("Reading the receiver's answer failed: ") + std::strerror(errno));
                return -1;
            }
        }
    }

private:
    bool await(short events) {
        // why_ lets post tell a stop from a timeout after a failed call.
        why_ = waitFor(fd_, events, deadline_, stop_);
        return why_ == Wait::Ready;
    }
    bool fault(std::string message) {
        // Ready with error_ set marks a fault, as distinct from a wait that ran out or was
        // stopped.
        why_ = Wait::Ready;
        error_ = std::move(message);
        return false;
    }

    SteadyClock::time_point deadline_;
    const StopSignal &stop_;
    int fd_ = -1;
    SSL *ssl_ = nullptr;
    Wait why_ = Wait::Ready;
    std::string error_;
};

// The status of a head ("HTTP/1.1 204 No Content\r\n..."), or 0 when it is not one.
int statusOf(const std::string &head) {
    // Wants "HTTP/1." and any minor digit, a space at 8, and three digits at 9 to 11: "HTTP/1.1
    // 204 No Content" gives 204, while "HTTP/1.1 099 x" gives 0 because it is below 100.
    if (head.size() < 12 || head.compare(0, 7, "HTTP/1.") != 0 || head[8] != ' ') return 0;
    int status = 0;
    for (int i = 9; i < 12; ++i) {
        if (head[i] < '0' || head[i] > '9') return 0;
        status = status * 10 + (head[i] - '0');
    }
    return status >= 100 ? status : 0;
}

}  // namespace

Resolved resolve(const std::string &host, SteadyClock::time_point deadline, const StopSignal &stop) {
    Resolved out;
    // A literal address needs no lookup and is returned as it is.
    if (isNumericAddress(host)) {
        out.addresses.push_back(host);
        return out;
    }
    // The resolver cannot be told when to give up, so it runs beside the send: the send waits for it
    // until the deadline and then leaves it to finish on its own.
    struct Lookup {
        std::mutex mutex;
        bool done = false;
        int rc = 0;
        std::vector<std::string> addresses;
        StopSignal finished;  // raised by the lookup thread
    };
    // Shared so that the Lookup outlives this call when the thread is left running; host is
    // captured by value for the same reason.
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
        std::vector<std::string> addresses;
        // When getaddrinfo fails the loop starts from nullptr and collects nothing.
        for (addrinfo *a = rc == 0 ? found : nullptr; a; a = a->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            if (a->ai_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr, text, sizeof text);
            else if (a->ai_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr, text, sizeof text);
            else
                continue;
            addresses.emplace_back(text);
        }
        if (found) freeaddrinfo(found);
        {
            std::lock_guard lock(lookup->mutex);
            lookup->rc = rc;
            lookup->addresses = std::move(addresses);
            lookup->done = true;
        }
        // Raised after the lock is released, so the waiter finds done already set.
        lookup->finished.raise();
    }).detach();

    Wait w = waitFor(lookup->finished.fd(), POLLIN, deadline, stop);
    if (w == Wait::Stopped) {
        out.stopped = true;
        return out;
    }
    // Even after a TimedOut wait the lookup may have just finished, so done decides which message
    // applies.
    std::lock_guard lock(lookup->mutex);
    if (!lookup->done) {
        out.error = "Looking up " + host + " took too long";
    } else if (lookup->rc != 0) {
        out.error = "Cannot resolve " + host + ": " + gai_strerror(lookup->rc);
    } else if (lookup->addresses.empty()) {
        out.error = "Cannot resolve " + host;
    } else {
        out.addresses = lookup->addresses;
    }
    return out;
}

PostResult post(const PostRequest &request, SteadyClock::time_point deadline, std::size_t maxHeadBytes,
                const StopSignal &stop) {
    PostResult out;
    Channel channel(deadline, stop);
    // The failure of the step that `what` names.
    auto failed = [&](const char *what) {
        // Returns a copy of out with the stop, the timeout or the fault filled in.
        if (channel.why() == Wait::Stopped) out.stopped = true;
        else if (channel.why() == Wait::TimedOut) out.error = std::string("Timed out ") + what;
        else out.error = channel.error();
        return out;
    };
    if (!channel.connect(request.address, request.port)) return failed("connecting to the receiver");
    // The certificate is checked against the URL's host, while the connection goes to the checked
    // address.
    if (request.tls && !channel.startTls(request.host)) return failed("in the TLS handshake with the receiver");

    // An IPv6 literal is bracketed and a non-default port appended: host "::1" on port 8443 over
    // TLS gives "Host: [::1]:8443".
    std::string host = request.host.find(':') != std::string::npos ? "[" + request.host + "]" : request.host;
    if (request.port != (request.tls ? 443 : 80)) host += ":" + std::to_string(request.port);
    std::string bytes = "POST " + request.path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &[name, value] : request.headers) bytes += name + ": " + value + "\r\n";
    // Connection: close lets the receiver end the connection after its answer; the body length is
    // sent up front.
    bytes += "Content-Length: " + std::to_string(request.body.size()) + "\r\nConnection: close\r\n\r\n";
    bytes += request.body;
    if (!channel.writeAll(bytes)) return failed("sending the request");

    // Only the status matters; the head is read to its end (so that it is an answer) and no further
    // than the cap, however much the receiver sends.
    std::string got;
    std::size_t total = 0;
    char buf[4096];
    for (;;) {
        // Searches everything read so far for the blank line that ends a head.
        auto end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            int status = statusOf(got);
            if (status == 0) {
                out.error = "The receiver's answer is not HTTP";
                return out;
            }
            // With "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n" the first head is
            // dropped and the loop finds 200 in the bytes it already has.
            if (status < 200) {  // an interim answer: the final one follows
                got.erase(0, end + 4);
                continue;
            }
            out.status = status;
            return out;
        }
        // total counts every byte read, skipped interim heads included, so the cap bounds the
        // whole exchange.
        if (total >= maxHeadBytes) {
            // The size is shown in whole KiB: the default 64 << 10 reads "64 KiB".
            out.error = "The receiver's answer headers are longer than " + std::to_string(maxHeadBytes / 1024) + " KiB";
            return out;
        }
        // Never asks for more than the cap leaves: with a cap of 65536 and 63000 bytes read, at
        // most 2536.
        long n = channel.read(buf, std::min(sizeof buf, maxHeadBytes - total));
        if (n < 0) return failed("waiting for the receiver's answer");
        if (n == 0) {
            out.error = "The receiver closed the connection without an answer";
            return out;
        }
        got.append(buf, static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
    }
}

}  // namespace vs::webhooks
