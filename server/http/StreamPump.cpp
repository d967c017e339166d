/*
 * Runs one epoll thread that owns every adopted stream socket; other threads hand sockets over
 * through adopt() and nudge bodies through signal(), both by pushing onto a mutex-guarded list and
 * writing to an eventfd. Each loop handles socket events first, then adds newly adopted entries,
 * then gives signalled bodies a turn, and once a tick gives every stream a turn and ends writers
 * stalled past the write timeout. A body's output is framed as HTTP chunks and buffered per entry,
 * sends never block, and end() is the one exit path that unregisters, closes and calls back.
 */
#include "http/StreamPump.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vs::http {

namespace {

using Clock = std::chrono::steady_clock;

// How often every stream is offered a turn without a signal (keep-alives, stalled writers).
constexpr auto kTick = std::chrono::seconds(1);
// Unsent output a reader may leave behind before its stream is ended.
constexpr std::size_t kMaxUnsent = 8u << 20;

// Frames one chunk of chunked transfer encoding: hex length, CRLF, data, CRLF. For 300 bytes the
// prefix is "12c\r\n"; 24 bytes hold any 64-bit size in hex plus CRLF.
void appendChunk(std::string &out, const std::string &data) {
    char size[24];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    out.append(size, static_cast<std::size_t>(n));
    out += data;
    out += "\r\n";
}

}  // namespace

// Every member except the mutex-guarded lists, the atomics and wake() is touched only on the pump
// thread, so entries and per-entry buffers need no lock.
struct StreamPump::Impl {
    struct Entry {
        int fd = -1;
        std::shared_ptr<StreamBody> body;
        std::function<void()> closed;
        std::string unsent;
        // unsent[0, sentUpTo) has already gone out; the buffer is cleared only once all of it has,
        // so appends never shift unsent bytes.
        std::size_t sentUpTo = 0;
        // Set at the first EAGAIN of a stall; serveAll() compares it with writeTimeout.
        Clock::time_point stalledSince{};
        bool waitingForRoom = false;  // EPOLLOUT is armed
        bool ending = false;          // the last chunk is queued
        bool done = false;
        // Set by signal() and cleared by serve() before take(), so a body that signals during
        // take() is queued again.
        std::atomic<bool> signalled{false};
    };

    std::chrono::milliseconds writeTimeout;
    int ep = -1;
    int wakeFd = -1;
    std::thread thread;

    std::mutex mutex;  // guards the three below
    bool stopping = false;
    std::vector<std::shared_ptr<Entry>> adopted;
    std::vector<std::shared_ptr<Entry>> ready;

    std::unordered_map<int, std::shared_ptr<Entry>> entries;  // the pump thread's own
    // Raised in adopt() and lowered in end(), so it counts streams not yet ended, including
    // adopted ones not yet added.
    std::atomic<std::size_t> count{0};

    explicit Impl(std::chrono::milliseconds timeout) : writeTimeout(timeout) {
        ep = ::epoll_create1(EPOLL_CLOEXEC);
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (ep < 0 || wakeFd < 0) throw std::runtime_error("cannot set up the stream pump");
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wakeFd;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, wakeFd, &ev);
        // The thread starts last, once both descriptors exist and the wake descriptor is
        // registered.
        thread = std::thread([this] { run(); });
    }

    // Runs after StreamPump's destructor has called stop() and joined the thread, so nothing still
    // waits on these descriptors.
    ~Impl() {
        if (ep >= 0) ::close(ep);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void wake() {
        std::uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }

    // Called by a body from any thread: queue the entry for a turn, once until it has had it.
    void signal(const std::shared_ptr<Entry> &e) {
        if (e->signalled.exchange(true)) return;
        bool first;
        {
            std::lock_guard lock(mutex);
            // A non-empty list means a wake is already pending, so only the first entry queued
            // writes to the eventfd.
            first = ready.empty();
            ready.push_back(e);
        }
        if (first) wake();
    }

    void arm(Entry &e, bool forRoom) {
        epoll_event ev{};
        // EPOLL_CTL_MOD replaces the whole mask, so the input and hang-up flags are repeated each
        // time.
        ev.events = EPOLLIN | EPOLLRDHUP | (forRoom ? EPOLLOUT : 0u);
        ev.data.fd = e.fd;
        ::epoll_ctl(ep, EPOLL_CTL_MOD, e.fd, &ev);
        e.waitingForRoom = forRoom;
    }

    void add(const std::shared_ptr<Entry> &e) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = e->fd;
        if (::epoll_ctl(ep, EPOLL_CTL_ADD, e->fd, &ev) != 0) {
            // Registered even on failure so that end() runs its full bookkeeping: erasing,
            // lowering count, closing and calling both callbacks.
            entries[e->fd] = e;
            end(*e);
            return;
        }
        entries[e->fd] = e;
        std::weak_ptr<Entry> weak = e;
        // The weak pointer makes a signal arriving after the entry is gone a no-op.
        e->body->attach([this, weak] {
            if (auto entry = weak.lock()) signal(entry);
        });
        // Sends whatever the body already holds without waiting for a signal or tick.
        serve(*e);
    }

    void end(Entry &e) {
        // The done flag makes repeated calls from flush(), serve(), serveAll() and run() harmless.
        if (e.done) return;
        e.done = true;
        ::epoll_ctl(ep, EPOLL_CTL_DEL, e.fd, nullptr);
        // The caller's reference may point into the map's shared_ptr; this copy keeps the entry
        // alive until end() returns.
        auto keep = entries[e.fd];  // the entry outlives its erasure below
        entries.erase(e.fd);
        --count;
        if (e.closed) e.closed();
        ::shutdown(e.fd, SHUT_RDWR);
        ::close(e.fd);
        e.body->finished();
    }

    // Writes what is unsent without blocking; arms EPOLLOUT when the socket is full.
    void flush(Entry &e) {
        while (e.sentUpTo < e.unsent.size()) {
            ssize_t n = ::send(e.fd, e.unsent.data() + e.sentUpTo, e.unsent.size() - e.sentUpTo, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                e.sentUpTo += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!e.waitingForRoom) {
                    e.stalledSince = Clock::now();
                    arm(e, true);
                }
                // Checked only when the socket is full; past 8 MiB waiting (8 << 20 bytes), the
                // reader is judged too slow.
                if (e.unsent.size() - e.sentUpTo > kMaxUnsent) end(e);
                return;
            }
            // Any other result, including a zero-byte send, ends the stream.
            end(e);
            return;
        }
        e.unsent.clear();
        e.sentUpTo = 0;
        // Once everything is out EPOLLOUT is disarmed, so an idle stream generates no writable
        // events.
        if (e.waitingForRoom) arm(e, false);
        if (e.ending) end(e);
    }

    // Gives the body a turn: whatever it has goes out as one chunk.
    void serve(Entry &e) {
        // After the terminating chunk is queued the body is not asked again; flush() ends the
        // stream once it drains.
        if (e.done || e.ending) return;
        e.signalled = false;
        std::string chunk;
        bool more = e.body->take(chunk);
        if (!chunk.empty()) appendChunk(e.unsent, chunk);
        if (!more) {
            e.unsent += "0\r\n\r\n";
            e.ending = true;
        }
        // Unsent bytes from an earlier stall are flushed together with the new chunk.
        if (e.unsent.size() > e.sentUpTo) flush(e);
        else if (e.ending) end(e);
    }

    // The peer sends nothing after its request; end-of-file or an error means it has gone.
    void drainInput(Entry &e) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(e.fd, buf, sizeof buf, MSG_DONTWAIT);
            // Anything the peer sends is read and discarded; only end-of-file or an error matters.
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            end(e);
            return;
        }
    }

    void serveAll(bool stopNow) {
        std::vector<std::shared_ptr<Entry>> all;
        // Copied first because end() erases from the map during the loop.
        all.reserve(entries.size());
        for (auto &[fd, e] : entries) all.push_back(e);
        auto now = Clock::now();
        for (auto &e : all) {
            if (e->done) continue;
            // Stalled writers are judged only here, so one is ended between writeTimeout and
            // writeTimeout plus a tick after its stall began.
            if (e->waitingForRoom && now - e->stalledSince > writeTimeout) {
                end(*e);
                continue;
            }
            serve(*e);
            // When stopping, each stream gets one last non-blocking turn; whatever the socket does
            // not accept at once is dropped.
            if (stopNow) end(*e);
        }
    }

    void run() {
        std::vector<epoll_event> events(256);
        auto nextTick = Clock::now() + kTick;
        for (;;) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
            // The wait lasts at most until the next tick, clamped at zero when the tick is already
            // due; at most 256 events are taken per wait and the rest arrive on the next.
            int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), static_cast<int>(std::max<long long>(wait, 0)));
            if (n < 0 && errno != EINTR) break;
            for (int i = 0; i < n; ++i) {
                int fd = events[static_cast<std::size_t>(i)].data.fd;
                std::uint32_t what = events[static_cast<std::size_t>(i)].events;
                if (fd == wakeFd) {
                    std::uint64_t v;
                    // The eventfd is non-blocking, so this loop empties its counter and stops at
                    // EAGAIN.
                    while (::read(wakeFd, &v, sizeof v) > 0) {
                    }
                    continue;
                }
                auto it = entries.find(fd);
                // Events for a socket ended earlier in this same batch are skipped.
                if (it == entries.end()) continue;
                auto e = it->second;
                // A peer that half-closes also ends its stream, since it sends nothing after its
                // request.
                if (what & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
                    end(*e);
                    continue;
                }
                if (what & EPOLLIN) drainInput(*e);
                if (!e->done && (what & EPOLLOUT)) flush(*e);
            }
            std::vector<std::shared_ptr<Entry>> fresh, due;
            bool stop;
            {
                std::lock_guard lock(mutex);
                // Both lists are swapped out under the lock so bodies and adopt() callers never
                // wait on the socket work below.
                fresh.swap(adopted);
                due.swap(ready);
                stop = stopping;
            }
            for (auto &e : fresh) add(e);
            for (auto &e : due) serve(*e);
            if (stop) {
                serveAll(true);
                return;
            }
            if (Clock::now() >= nextTick) {
                serveAll(false);
                nextTick = Clock::now() + kTick;
            }
        }
    }
};

// Throws when the epoll or eventfd descriptor cannot be created.
StreamPump::StreamPump(std::chrono::milliseconds writeTimeout) : impl_(std::make_unique<Impl>(writeTimeout)) {}

StreamPump::~StreamPump() { stop(); }

bool StreamPump::adopt(int fd, std::shared_ptr<StreamBody> body, std::function<void()> closed) {
    auto e = std::make_shared<Impl::Entry>();
    e->fd = fd;
    e->body = std::move(body);
    e->closed = std::move(closed);
    {
        std::lock_guard lock(impl_->mutex);
        // Refused under the same lock that stop() takes, so no entry is queued after the final
        // drain has begun.
        if (impl_->stopping) return false;
        impl_->adopted.push_back(e);
    }
    ++impl_->count;
    impl_->wake();
    return true;
}

void StreamPump::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake();
    // A second call finds the thread already joined and returns.
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::size_t StreamPump::size() const { return impl_->count; }

}  // namespace vs::http
