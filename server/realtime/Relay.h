#pragma once

#include "realtime/Hub.h"
#include "store/Database.h"

#include <atomic>
#include <string>
#include <thread>

namespace vs::realtime {

// Carries realtime changes between the servers that share one PostgreSQL database. Each change is sent
// with NOTIFY from inside the transaction that makes it, so it travels exactly when that commits and in
// commit order; one that does not fit a notification is stored in realtime_outbox and only its row id
// is sent. A second connection LISTENs and hands the other servers' changes to this server's hub, which
// delivers them to its own streams.
class Relay {
public:
    Relay(store::Db &db, Hub &hub);
    ~Relay();
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    static constexpr const char *kChannel = "velmora_realtime";
    // Largest notification sent inline; PostgreSQL refuses payloads of 8000 bytes or more.
    static constexpr std::size_t kInlineLimit = 7900;

private:
    void publish(const Json &change);
    void listen();

    store::Db &db_;
    Hub &hub_;
    std::string conninfo_;
    std::string instance_;  // tells this server's own notifications apart
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vs::realtime
