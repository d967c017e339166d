// velmora-server: the local backend (REST API under /api/v1, realtime streams under /rtdb).

#include "ServerApp.h"
#include "store/Copy.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <atomic>
#include <chrono>

namespace {

// Prints the usage text to standard output; main() returns 0 right after.
void printHelp() {
    std::cout <<
        R"(Usage: velmora-server [options]

The local Velmora backend: REST API under /api/v1, realtime streams under /rtdb,
registration page at /auth/register.

Options:
  --bind ADDRESS            address to listen on (default 127.0.0.1)
  --port PORT               port to listen on, 0 for any free port (default 8787)
  --db PATH                 SQLite database file (default DATA_DIR/velmora.db; also sqlite:PATH),
                            or a PostgreSQL database: postgresql://USER@HOST:PORT/NAME
                            (password from ~/.pgpass or PGPASSWORD; several servers may share one)
  --migrate-from sqlite:PATH
                            copy that SQLite database into the empty PostgreSQL database
                            named by --db, compare row counts, and exit
  --data-dir DIR            folder for the database and uploads
                            (default $XDG_DATA_HOME/velmora-server or ~/.local/share/velmora-server)
  --seed-demo               fill an empty database with a demo workspace
                            (owner@example.com and member@example.com)
  --otp-code CODE           use this fixed sign-in code instead of random ones (demos, tests)
  --otp-ttl-seconds N       how long a sign-in code stays valid (default 600)
  --keepalive-seconds N     interval of keep-alive events on open streams (default 30)
  --max-body-kb N           largest JSON request body in KiB (default 1024)
  --max-upload-kb N         largest uploaded file in KiB (default 25600)
  --max-streams N           most realtime streams open at once (default 1000)
  --max-streams-per-address N
                            most realtime streams open at once from one client address
                            (default 64); behind a proxy every client has its address
  --realtime-keep N         newest children kept per realtime location (default 100)
  --max-connections-per-address N
                            most connections open at once from one client address (default 128)
  --header-timeout-seconds N
                            time a client has to send a request's line and headers (default 10)
  --request-timeout-seconds N
                            time to send a request's body, and to read the answer (default 120);
                            realtime streams have no such limit
  --min-transfer-rate N     bytes a second that a request's body, and its answer, must move on
                            average once the grace period is over (default 1024; 0: no minimum),
                            so a client that trickles cannot hold a connection thread for long
  --transfer-grace-seconds N
                            time before that minimum applies (default 5)
  --list-routes             print every route (method, path, body cap) and exit
  --allow-private-webhooks  let webhooks reach loopback and private addresses
                            (local receivers, tests); link-local and cloud metadata
                            addresses stay refused. Off by default.
  --webhook-attempts N      attempts per webhook delivery before it is "failed" (default 5)
  --webhook-retry-ms N      wait before the first retry; each later one waits four times
                            longer (default 10000)
  --webhook-timeout-seconds N
                            longest one webhook request may take, from the name lookup to the
                            end of the answer's headers (default 10); at most 64 KiB of
                            headers are read, and no body
  --webhook-senders N       webhook requests sent at once, at most one per receiver (default 4)
  -h, --help                show this help

Sign-in codes are printed on this console as "OTP for <address>: <code>".
)";
}

// Uses XDG_DATA_HOME, then HOME, each only when set and non-empty; failing both, it falls back to
// a relative folder in the working directory.
std::string defaultDataDir() {
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/velmora-server";
    if (const char *home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/velmora-server";
    return "velmora-data";
}

// Accepts only one to ten decimal digits, so a sign, spaces or an empty value are refused before
// stol(); "0080" gives 80, "-1" fails, and the range is checked last.
bool parseNumber(const std::string &text, long min, long max, long &out) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = std::stol(text);
    return out >= min && out <= max;
}

}  // namespace

// Exit status 2 means a bad command line, 1 a failure while migrating, starting or serving, and 0
// help, a route listing, a finished migration or a clean shutdown.
int main(int argc, char **argv) {
    vs::ServerConfig config;
    config.dataDir = defaultDataDir();
    bool listRoutes = false;
    std::string migrateFrom;
    // Options are read left to right, and a repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument by advancing i, so the loop skips the value; an option given
        // last exits with status 2.
        auto value = [&](const char *name) -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "velmora-server: " << name << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        // Reads the value and exits with status 2 unless parseNumber() accepts it within [min,
        // max].
        auto number = [&](const char *name, long min, long max) -> long {
            std::string v = value(name);
            long n = 0;
            if (!parseNumber(v, min, max, n)) {
                std::cerr << "velmora-server: " << name << " must be a number from " << min << " to " << max << "\n";
                std::exit(2);
            }
            return n;
        };
        // Help returns at once, so options after it go unchecked.
        if (arg == "-h" || arg == "--help") {
            printHelp();
            return 0;
        } else if (arg == "--list-routes") {
            listRoutes = true;
        } else if (arg == "--bind") {
            config.bind = value("--bind");
        } else if (arg == "--port") {
            // Zero is allowed; bind() then returns the port actually taken, and that port is what
            // gets printed.
            config.port = static_cast<int>(number("--port", 0, 65535));
        } else if (arg == "--db") {
            config.dbPath = value("--db");
        } else if (arg == "--migrate-from") {
            migrateFrom = value("--migrate-from");
        } else if (arg == "--data-dir") {
            config.dataDir = value("--data-dir");
        } else if (arg == "--seed-demo") {
            config.seedDemo = true;
        } else if (arg == "--otp-code") {
            std::string code = value("--otp-code");
            // Length is checked here because the value bypasses number().
            if (code.empty() || code.size() > 64) {
                std::cerr << "velmora-server: --otp-code must be 1 to 64 characters\n";
                return 2;
            }
            config.otpCode = code;
        } else if (arg == "--otp-ttl-seconds") {
            config.otpTtlSeconds = static_cast<int>(number("--otp-ttl-seconds", 1, 86400));
        } else if (arg == "--keepalive-seconds") {
            config.keepAliveSeconds = static_cast<int>(number("--keepalive-seconds", 1, 3600));
        } else if (arg == "--max-body-kb") {
            // KiB are turned into bytes: 1024 gives 1048576. The bound of 1048576 KiB caps the
            // body at 1 GiB.
            config.maxJsonBytes = static_cast<std::size_t>(number("--max-body-kb", 1, 1048576)) * 1024;
        } else if (arg == "--max-upload-kb") {
            config.maxUploadBytes = static_cast<std::size_t>(number("--max-upload-kb", 1, 4194304)) * 1024;
        } else if (arg == "--max-streams") {
            config.maxStreams = static_cast<std::size_t>(number("--max-streams", 1, 100000));
        } else if (arg == "--max-streams-per-address") {
            config.maxStreamsPerAddress = static_cast<std::size_t>(number("--max-streams-per-address", 1, 100000));
        } else if (arg == "--realtime-keep") {
            config.realtimeKeep = static_cast<std::size_t>(number("--realtime-keep", 1, 100000));
        } else if (arg == "--max-connections-per-address") {
            config.maxConnectionsPerAddress = static_cast<std::size_t>(number("--max-connections-per-address", 1, 100000));
        } else if (arg == "--header-timeout-seconds") {
            config.headerTimeoutSeconds = static_cast<int>(number("--header-timeout-seconds", 1, 3600));
        } else if (arg == "--request-timeout-seconds") {
            config.requestTimeoutSeconds = static_cast<int>(number("--request-timeout-seconds", 1, 86400));
        } else if (arg == "--min-transfer-rate") {
            // The lower bound is 0 because zero turns the minimum rate off, while the grace period
            // below starts at 1.
            config.minTransferRate = static_cast<std::size_t>(number("--min-transfer-rate", 0, 1073741824));
        } else if (arg == "--transfer-grace-seconds") {
            config.transferGraceSeconds = static_cast<int>(number("--transfer-grace-seconds", 1, 3600));
        } else if (arg == "--allow-private-webhooks") {
            config.allowPrivateWebhooks = true;
        } else if (arg == "--webhook-attempts") {
            config.webhookAttempts = static_cast<int>(number("--webhook-attempts", 1, 20));
        } else if (arg == "--webhook-retry-ms") {
            config.webhookRetryBaseMs = static_cast<int>(number("--webhook-retry-ms", 1, 3600000));
        } else if (arg == "--webhook-timeout-seconds") {
            config.webhookTimeoutSeconds = static_cast<int>(number("--webhook-timeout-seconds", 1, 60));
        } else if (arg == "--webhook-senders") {
            config.webhookSenders = static_cast<int>(number("--webhook-senders", 1, 64));
        } else {
            // Anything unrecognised, including a stray value, stops startup.
            std::cerr << "velmora-server: unknown option " << arg << " (see --help)\n";
            return 2;
        }
    }

    // Signals are taken by one thread with sigwait, so shutdown runs as ordinary code; every other
    // thread inherits the blocked mask. A peer closing its socket must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGINT and SIGTERM are blocked before any other thread exists, so every thread created later
    // inherits the mask and only sigwait() receives them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    // Migration returns before ServerApp is built, so the listener never starts in this mode.
    if (!migrateFrom.empty()) {
        try {
            vs::store::copySqliteToPostgres(migrateFrom, config.dbPath, std::cout);
            return 0;
        } catch (const std::exception &e) {
            std::cerr << "velmora-server: " << e.what() << std::endl;
            return 1;
        }
    }

    try {
        vs::ServerApp app(config);
        // The route listing is printed after ServerApp is built, so construction failures still
        // surface here.
        if (listRoutes) {
            for (const auto &route : app.routes()) std::cout << route << "\n";
            return 0;
        }
        if (app.seeded()) std::cout << "Seeded demo data: sign in as owner@example.com or member@example.com" << std::endl;
        // Bound before the banner so that with port 0 the real port is shown.
        int port = app.bind();
        std::cout << "velmora-server listening on http://" << config.bind << ":" << port << " (REST: /api/v1, realtime: /rtdb)"
                  << std::endl;

        // Tells the signal thread that run() has returned, both for its wait and for its stop
        // loop.
        std::atomic<bool> finished{false};
        std::thread signals([&] {
            int sig = 0;
            sigwait(&set, &sig);
            // Set when main() sends its own SIGTERM after run() returns; the thread then exits
            // without stopping anything.
            if (finished) return;
            std::cout << "Shutting down (" << (sig == SIGINT ? "SIGINT" : "SIGTERM") << ")" << std::endl;
            // stop() before the listener started would be lost; repeat until run() returns.
            while (!finished) {
                // Repeated every 50 ms, because a stop() issued before the listener started would
                // be lost.
                app.stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        // Blocks until a stop() takes effect and every connection thread has finished.
        app.run();
        finished = true;
        // SIGTERM stays blocked, so it waits on the signal thread until sigwait() takes it; this
        // releases the thread when shutdown came from elsewhere.
        pthread_kill(signals.native_handle(), SIGTERM);
        signals.join();
        std::cout << "velmora-server stopped" << std::endl;
    } catch (const std::exception &e) {
        std::cerr << "velmora-server: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
