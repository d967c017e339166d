#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vs {

struct ServerConfig {
    std::string bind = "127.0.0.1";
    int port = 8787;
    std::string dataDir;  // uploads live in dataDir/uploads
    std::string dbPath;   // defaults to dataDir/velmora.db
    bool seedDemo = false;
    std::optional<std::string> otpCode;
    int otpTtlSeconds = 600;
    int keepAliveSeconds = 30;
    std::size_t maxJsonBytes = 1u << 20;
    std::size_t maxUploadBytes = 25u << 20;
    std::size_t maxStreams = 1000;
    std::size_t maxStreamsPerAddress = 64;
    std::size_t realtimeKeep = 100;  // newest children kept per realtime location
    int headerTimeoutSeconds = 10;
    int requestTimeoutSeconds = 120;
    std::size_t minTransferRate = 1024;  // bytes a second, after the grace period; 0: none
    int transferGraceSeconds = 5;
    std::size_t maxConnectionsPerAddress = 128;
    // Outgoing webhooks: loopback and private receivers only when allowed (tests, the local demo).
    bool allowPrivateWebhooks = false;
    int webhookAttempts = 5;
    int webhookRetryBaseMs = 10000;
    int webhookTimeoutSeconds = 10;  // all of one send
    int webhookSenders = 4;          // sends at once
};

// The whole server: store, realtime hub, API routes and HTTP listener. Usable from a program (main)
// or in-process (benchmarks).
class ServerApp {
public:
    explicit ServerApp(ServerConfig config);  // opens and migrates the database, seeds when asked
    ~ServerApp();                             // closes the database
    ServerApp(const ServerApp &) = delete;
    ServerApp &operator=(const ServerApp &) = delete;

    int bind();   // returns the bound port
    void run();   // serves until stop()
    // Ends every open stream and stops the listener; safe from another thread.
    void stop();
    bool seeded() const;
    // "METHOD /pattern cap" for every route, in registration order (cap: none, small, json, upload).
    std::vector<std::string> routes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vs
