#pragma once

#include "http/Http.h"

#include <cstddef>
#include <memory>
#include <string>

namespace vs::http {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8787;                     // 0 picks a free port
    std::size_t maxThreads = 256;        // connection threads; a stream gives its own back once opened
    int keepAliveTimeoutSec = 5;         // an idle connection waits this long for its next request
    int headerTimeoutSec = 10;           // the request line and headers must arrive within this
    int requestTimeoutSec = 120;         // then the body, and later the answer, within this (streams excepted)
    // ... and, after the first transferGraceSec, at no less than this many bytes a second on average
    // (0: no minimum), so that a peer trickling a body or reading an answer a byte at a time lets its
    // connection thread go within seconds.
    std::size_t minTransferRate = 1024;
    int transferGraceSec = 5;
    int ioTimeoutSec = 10;               // any single read or write
    std::size_t maxConnectionsPerAddress = 128;
};

class Server {
public:
    Server(const Router &router, ServerOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds the listening socket and returns the port; throws when it cannot.
    int bind();
    // Serves until stop(); returns after every connection thread has finished.
    void run();
    void stop();

private:
    int bindPort();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vs::http
