/*
 * Builds the whole server from a ServerConfig and runs it. The constructor opens the database,
 * then the realtime hub and optional relay, then registers every API route, the chat runtime and a
 * health route. It then seeds demo data when asked, removes unreferenced uploads, starts the
 * webhook worker and finally creates the HTTP listener. bind() must come before run(). stop() and
 * the destructor both stop the webhook worker and shut down the hub before the listener.
 */
#include "ServerApp.h"

#include "api/Api.h"
#include "api/Chat.h"
#include "http/Server.h"
#include "realtime/Hub.h"
#include "realtime/Relay.h"
#include "seed/DemoSeed.h"
#include "store/Database.h"
#include "webhooks/DeliveryWorker.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace vs {

// Members are constructed in declaration order. db must come before hub, which takes it, and ctx
// must follow both because it holds them. The destructor's reset() calls and the remaining members
// then go down in reverse.
struct ServerApp::Impl {
    ServerConfig config;
    store::Db db;
    realtime::Hub hub;
    std::unique_ptr<realtime::Relay> relay;  // other servers on the same PostgreSQL database
    api::Context ctx;
    http::Router router;
    std::unique_ptr<api::ChatRuntime> chat;  // before the listener, after the store it writes to
    std::unique_ptr<http::Server> server;
    std::unique_ptr<webhooks::DeliveryWorker> webhookWorker;
    // True only when seedDemo ran and seed::seedDemo reported that it seeded.
    bool seeded = false;

    // Example: with dataDir "data" and an empty dbPath this gives "data/velmora.db". With
    // "sqlite:/tmp/v.db" it gives "/tmp/v.db" and creates "/tmp". A PostgreSQL target is returned
    // untouched, with no directory made for it. The uploads folder is created in every case.
    static std::string prepareDb(const ServerConfig &c) {
        std::filesystem::create_directories(std::filesystem::path(c.dataDir) / "uploads");
        std::string path = c.dbPath.empty() ? (std::filesystem::path(c.dataDir) / "velmora.db").string() : c.dbPath;
        if (store::Db::postgresTarget(path)) return path;
        // Drops the seven characters of the "sqlite:" prefix so the rest is used as a file path.
        if (path.rfind("sqlite:", 0) == 0) path = path.substr(7);
        auto parent = std::filesystem::path(path).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent);
        return path;
    }

    // The keep-alive seconds are cast to long before multiplying, so 30 becomes 30000 ms. Routes
    // are registered before seeding and cleanup, and the listener is created last of all.
    explicit Impl(ServerConfig c)
        : config(std::move(c)), db(prepareDb(config)),
          hub(db, realtime::HubOptions{config.realtimeKeep, std::chrono::milliseconds(static_cast<long>(config.keepAliveSeconds) * 1000),
                                       config.maxStreams, config.maxStreamsPerAddress}),
          ctx{db, hub, api::Config{}, {}}, router(http::BodyLimits{config.maxJsonBytes, config.maxUploadBytes}) {
        // Only a PostgreSQL store gets a relay; with SQLite the hub works alone.
        if (db.dialect() == store::Dialect::Postgres) relay = std::make_unique<realtime::Relay>(db, hub);
        ctx.config.uploadsDir = (std::filesystem::path(config.dataDir) / "uploads").string();
        ctx.config.maxUploadBytes = config.maxUploadBytes;
        ctx.config.fixedOtp = config.otpCode;
        ctx.config.otpTtlSeconds = config.otpTtlSeconds;
        // Uses the configured port for now. bind() replaces this with the port actually bound,
        // which differs when the config asks for port 0.
        ctx.config.defaultHost = config.bind + ":" + std::to_string(config.port);

        api::registerAuthRoutes(router, ctx);
        api::registerOrganizationRoutes(router, ctx);
        api::registerRoleRoutes(router, ctx);
        api::registerProjectRoutes(router, ctx);
        api::registerIssueRoutes(router, ctx);
        api::registerKanbanRoutes(router, ctx);
        api::registerNotificationRoutes(router, ctx);
        api::registerAnalyticsRoutes(router, ctx);
        api::registerFileRoutes(router, ctx);
        api::registerRealtimeRoutes(router, ctx);
        api::registerAttendanceRoutes(router, ctx);
        api::registerPaymentRoutes(router, ctx);
        api::registerWebhookRoutes(router, ctx);
        // Created after the other routes and before the listener, as the member's own comment
        // requires. registerChatRoutes receives it by reference, so it must outlive the router's
        // use of those routes.
        chat = std::make_unique<api::ChatRuntime>(ctx);
        api::registerChatRoutes(router, ctx, *chat);
        // The lambda captures this and reads db and hub on each request. It reports the schema
        // version and how many realtime streams are open.
        router.add("GET", "/health", http::BodyCap::None, [this](http::Request &, http::Response &res) {
            api::Json j = api::Json::object();
            j["status"] = "ok";
            j["schema_version"] = db.schemaVersion();
            j["open_streams"] = static_cast<std::int64_t>(hub.streamCount());
            res.body = api::dump(j);
        });

        // Seeding runs before the upload cleanup below, so files named by seeded records count as
        // referenced.
        if (config.seedDemo) seeded = seed::seedDemo(ctx);
        // Prints only when at least one file was removed.
        if (std::size_t n = api::removeUnreferencedUploads(ctx))
            std::cout << "Removed " << n << " upload(s) that no record names" << std::endl;

        // The same flag goes both to the API config and to the worker options.
        ctx.config.allowPrivateWebhooks = config.allowPrivateWebhooks;
        webhooks::WorkerOptions hookOptions;
        hookOptions.allowPrivate = config.allowPrivateWebhooks;
        hookOptions.maxAttempts = config.webhookAttempts;
        hookOptions.retryBase = std::chrono::milliseconds(config.webhookRetryBaseMs);
        hookOptions.timeout = std::chrono::seconds(config.webhookTimeoutSeconds);
        hookOptions.senders = static_cast<std::size_t>(config.webhookSenders);
        webhookWorker = std::make_unique<webhooks::DeliveryWorker>(db, hookOptions);
        // Handlers call ctx.wakeWebhooks to prompt delivery. The lambda holds a raw pointer that
        // stays valid while webhookWorker owns the worker.
        ctx.wakeWebhooks = [worker = webhookWorker.get()] { worker->wake(); };
        webhookWorker->start();  // sends what a previous run left pending

        http::ServerOptions options;
        options.host = config.bind;
        options.port = config.port;
        options.headerTimeoutSec = config.headerTimeoutSeconds;
        options.requestTimeoutSec = config.requestTimeoutSeconds;
        options.minTransferRate = config.minTransferRate;
        options.transferGraceSec = config.transferGraceSeconds;
        options.maxConnectionsPerAddress = config.maxConnectionsPerAddress;
        // The listener only receives the router and options here; it takes a port in bind().
        server = std::make_unique<http::Server>(router, options);
    }
};

ServerApp::ServerApp(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// Follows the same order as stop(): worker, then hub, then the listener is destroyed and then the
// chat runtime. The other members are destroyed afterwards in reverse declaration order.
ServerApp::~ServerApp() {
    impl_->webhookWorker->stop();
    impl_->hub.shutdown();
    impl_->server.reset();
    impl_->chat.reset();
}

int ServerApp::bind() {
    int port = impl_->server->bind();
    impl_->ctx.config.defaultHost = impl_->config.bind + ":" + std::to_string(port);
    return port;
}

// Blocks until stop() is called.
void ServerApp::run() { impl_->server->run(); }

void ServerApp::stop() {
    // Streams first: their threads end, then the listener stops and waits for the rest.
    impl_->webhookWorker->stop();
    impl_->hub.shutdown();
    impl_->server->stop();
}

bool ServerApp::seeded() const { return impl_->seeded; }

// Each entry reads like "GET /health none", in the order the router lists its routes.
std::vector<std::string> ServerApp::routes() const {
    std::vector<std::string> out;
    for (const auto &r : impl_->router.routes()) {
        // Any cap other than None, Small or Json prints as "upload".
        const char *cap = r.cap == http::BodyCap::None    ? "none"
                          : r.cap == http::BodyCap::Small ? "small"
                          : r.cap == http::BodyCap::Json  ? "json"
                                                          : "upload";
        out.push_back(r.method + " " + r.pattern + " " + cap);
    }
    return out;
}

}  // namespace vs
