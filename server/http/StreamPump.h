#pragma once

#include "http/Http.h"

#include <chrono>
#include <functional>
#include <memory>

namespace vs::http {

// Serves every open event stream from one thread. A connection whose response head has been sent is
// adopted here and its connection thread goes back to serving requests, so streams never take the
// threads that REST needs, and a stream that only waits costs nothing until it has output. Writes
// never block: a reader that falls behind keeps its unsent output here until it reads or its write
// time-out passes.
class StreamPump {
public:
    explicit StreamPump(std::chrono::milliseconds writeTimeout);
    ~StreamPump();  // stop()
    StreamPump(const StreamPump &) = delete;
    StreamPump &operator=(const StreamPump &) = delete;

    // Takes over `fd`: writes the body's output as chunks until the body ends, the peer goes away or a
    // write stalls, then closes the socket, calls body->finished() and `closed`. False when stopping:
    // the caller still owns the socket and the body.
    bool adopt(int fd, std::shared_ptr<StreamBody> body, std::function<void()> closed);
    // Ends every stream (what is already taken goes out if the socket takes it at once) and joins.
    void stop();
    std::size_t size() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vs::http
