/*
 * Keeps one token bucket per key in a map guarded by one mutex. Every public call first refills
 * the key's bucket from the steady time elapsed since its last update, then reads it or spends
 * from it. A key seen for the first time starts full. Once the map holds 4096 keys, adding a new
 * one first sweeps out buckets that are full again.
 */
#include "util/RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace vs {

namespace {
constexpr std::size_t kPruneAbove = 4096;
}

RateLimiter::RateLimiter(double burst, std::chrono::milliseconds interval)
    : burst_(burst), perMs_(1.0 / static_cast<double>(std::max<std::int64_t>(1, interval.count()))) {}

RateLimiter::Bucket &RateLimiter::refill(const std::string &key, std::chrono::steady_clock::time_point now) {
    auto it = buckets_.find(key);
    if (it == buckets_.end()) {
        if (buckets_.size() >= kPruneAbove) prune(now);
        it = buckets_.emplace(key, Bucket{burst_, now}).first;
    }
    Bucket &b = it->second;
    double elapsed = std::chrono::duration<double, std::milli>(now - b.updated).count();
    b.tokens = std::min(burst_, b.tokens + elapsed * perMs_);
    b.updated = now;
    return b;
}

void RateLimiter::prune(std::chrono::steady_clock::time_point now) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        double elapsed = std::chrono::duration<double, std::milli>(now - it->second.updated).count();
        // A bucket that would be full by now answers like a fresh one, so dropping it changes no
        // result.
        if (it->second.tokens + elapsed * perMs_ >= burst_) it = buckets_.erase(it);
        else ++it;
    }
}

bool RateLimiter::take(const std::string &key) {
    std::lock_guard lock(mutex_);
    Bucket &b = refill(key, std::chrono::steady_clock::now());
    if (b.tokens < 1.0) return false;
    b.tokens -= 1.0;
    return true;
}

bool RateLimiter::exhausted(const std::string &key) {
    std::lock_guard lock(mutex_);
    return refill(key, std::chrono::steady_clock::now()).tokens < 1.0;
}

std::int64_t RateLimiter::retryAfterSeconds(const std::string &key) {
    std::lock_guard lock(mutex_);
    const Bucket &b = refill(key, std::chrono::steady_clock::now());
    // Example: 0.25 tokens at 1/60000 per ms needs (1 - 0.25) × 60000 = 45000 ms, returned as 45
    // seconds.
    double ms = b.tokens >= 1.0 ? 0.0 : (1.0 - b.tokens) / perMs_;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(ms / 1000.0)));
}

}  // namespace vs
