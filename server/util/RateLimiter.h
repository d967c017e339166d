#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vs {

// Token buckets by key (an e-mail address, a client address): `burst` actions at once, then one
// every `interval`. Thread-safe; keys whose bucket has filled up again are forgotten.
class RateLimiter {
public:
    RateLimiter(double burst, std::chrono::milliseconds interval);

    // Takes one token; false (and nothing taken) when the key has none left.
    bool take(const std::string &key);
    // True when the key has no token left.
    bool exhausted(const std::string &key);
    // Whole seconds until the key has a token again (at least 1).
    std::int64_t retryAfterSeconds(const std::string &key);

private:
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point updated;
    };
    Bucket &refill(const std::string &key, std::chrono::steady_clock::time_point now);
    void prune(std::chrono::steady_clock::time_point now);

    const double burst_;
    const double perMs_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace vs
