#include "realtime/Relay.h"

#include "util/Util.h"

#include <libpq-fe.h>

#include <chrono>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace vs::realtime {

namespace {

constexpr std::int64_t kOutboxKeepMs = 10 * 60 * 1000;  // far longer than any listener takes to read one

struct Conn {
    PGconn *c = nullptr;
    ~Conn() { reset(); }
    void reset() {
        if (c) PQfinish(c);
        c = nullptr;
    }
};

}  // namespace

Relay::Relay(store::Db &db, Hub &hub) : db_(db), hub_(hub), conninfo_(db.postgresConninfo()) {
    instance_ = newUuid();
    hub_.setPublisher([this](const Json &change) { publish(change); });
    thread_ = std::thread([this] { listen(); });
}

Relay::~Relay() {
    hub_.setPublisher(nullptr);
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Relay::publish(const Json &change) {
    Json envelope = Json::object();
    envelope["from"] = instance_;
    envelope["change"] = change;
    std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > kInlineLimit) {
        std::int64_t now = nowMs();
        auto row = db_.queryOne("INSERT INTO realtime_outbox (payload, created_at) VALUES (?, ?) RETURNING rowid", text, now);
        db_.exec("DELETE FROM realtime_outbox WHERE created_at < ?", now - kOutboxKeepMs);
        Json ref = Json::object();
        ref["from"] = instance_;
        ref["ref"] = row ? row->integer(0) : 0;
        text = ref.dump();
    }
    db_.query("SELECT pg_notify(?, ?)", kChannel, text);
}

void Relay::listen() {
    Conn conn;
    auto handle = [&](const char *payload) {
        Json envelope = Json::parse(payload, nullptr, false);
        if (!envelope.is_object() || envelope.value("from", "") == instance_) return;
        if (envelope.contains("ref")) {
            std::string id = std::to_string(envelope["ref"].get<std::int64_t>());
            const char *values[] = {id.c_str()};
            PGresult *res = PQexecParams(conn.c, "SELECT payload FROM realtime_outbox WHERE rowid = $1::bigint", 1,
                                         nullptr, values, nullptr, nullptr, 0);
            if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1)
                envelope = Json::parse(PQgetvalue(res, 0, 0), nullptr, false);
            else
                std::cerr << "realtime relay: change " << id << " is no longer stored" << std::endl;
            PQclear(res);
            if (!envelope.is_object()) return;
        }
        if (envelope.contains("change") && envelope["change"].is_object()) hub_.deliver(envelope["change"]);
    };
    bool warned = false;
    bool listened = false;
    // Named so that an administrator can tell which server a listening connection belongs to.
    const std::string name = "velmora-server realtime listener " + std::to_string(::getpid());
    // The connection mostly waits: TCP keep-alives tell a database host that vanished without a reset
    // (within about 25 s), so the streams it fed end and reopen instead of waiting for nothing.
    const char *keys[] = {"dbname", "application_name", "keepalives", "keepalives_idle", "keepalives_interval",
                          "keepalives_count", nullptr};
    const char *values[] = {conninfo_.c_str(), name.c_str(), "1", "10", "5", "3", nullptr};
    while (!stop_) {
        if (!conn.c || PQstatus(conn.c) != CONNECTION_OK) {
            conn.reset();
            conn.c = PQconnectdbParams(keys, values, 1);
            PGresult *res = PQstatus(conn.c) == CONNECTION_OK
                                ? PQexec(conn.c, (std::string("LISTEN ") + kChannel).c_str())
                                : nullptr;
            bool ok = res && PQresultStatus(res) == PGRES_COMMAND_OK;
            PQclear(res);
            if (!ok) {
                if (!warned) std::cerr << "realtime relay: cannot listen: " << PQerrorMessage(conn.c) << std::endl;
                warned = true;
                conn.reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                continue;
            }
            warned = false;
            if (listened) {
                // Notifications sent while the connection was down are lost: the streams they were
                // for end now, and their clients reopen them on a snapshot read after LISTEN was back.
                std::size_t ended = hub_.endStreams();
                std::cerr << "realtime relay: listening again after a lost connection; ended " << ended
                          << " stream(s) so that their clients reopen them" << std::endl;
            }
            listened = true;
        }
        pollfd p{PQsocket(conn.c), POLLIN, 0};
        if (::poll(&p, 1, 200) < 0) continue;
        if (!PQconsumeInput(conn.c)) continue;  // the connection is gone: opened again above
        while (PGnotify *n = PQnotifies(conn.c)) {
            try {
                handle(n->extra);
            } catch (const std::exception &e) {
                std::cerr << "realtime relay: " << e.what() << std::endl;
            }
            PQfreemem(n);
        }
    }
}

}  // namespace vs::realtime
