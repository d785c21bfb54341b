#pragma once
#include "download_engine/clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

// A token bucket shared by every connection that one speed limit covers: the process-wide limit,
// or one download's own. The rate may change at any time, from any thread; it applies from the
// next acquire, so within a fraction of a second. Time is its clock's (the steady one unless given).
namespace download_engine {

class RateLimiter {
public:
    explicit RateLimiter(std::int64_t bytes_per_second = 0, Clock* clock = nullptr) {
        set_rate(bytes_per_second);
        set_clock(clock);
    }

    // nullptr: the steady clock. The bucket starts empty on the new clock.
    void set_clock(Clock* clock);

    // 0 or less: no limit.
    void set_rate(std::int64_t bytes_per_second);
    std::int64_t rate() const { return _rate.load(); }

    // Takes `count` bytes from the bucket, waiting until they are allowed. Returns early (false)
    // when `stop` turns true. Bytes are taken as one debt and the wait pays it off, so callers may
    // hand over blocks of any size; the bucket holds at most a tenth of a second of credit.
    bool acquire(std::int64_t count, const std::function<bool()>& stop = {});

    // The largest block a caller should hand over at once under the current rate, so that no
    // second gets much more than its share: about 1/20 s of data, between 1 KiB and `upper`.
    std::size_t block_size(std::size_t upper) const;

private:
    std::atomic<std::int64_t> _rate{0};
    std::mutex _mutex;
    Clock* _clock = &steady_clock();
    double _tokens = 0; // may go negative: a debt to wait off
    Clock::time_point _last{};
    std::int64_t _last_rate = 0;
};

// The limit shared by all downloads of this process (0: none).
RateLimiter& global_limiter();

// "500K", "2M", "1.5M", "800" (bytes), "0" (none) as bytes per second; -1 when unreadable.
// K and M are 1024 and 1048576.
std::int64_t parse_rate(const std::string& text);

} // namespace download_engine
