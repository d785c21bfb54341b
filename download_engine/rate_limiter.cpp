#include "download_engine/rate_limiter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace download_engine {

void RateLimiter::set_rate(std::int64_t bytes_per_second) {
    _rate = std::max<std::int64_t>(bytes_per_second, 0);
}

void RateLimiter::set_clock(Clock* clock) {
    std::lock_guard lock(_mutex);
    _clock = clock ? clock : &steady_clock();
    _last = {};
}

bool RateLimiter::acquire(std::int64_t count, const std::function<bool()>& stop) {
    for (;;) {
        const std::int64_t rate = _rate.load();
        if (rate <= 0)
            return true;
        std::chrono::microseconds wait{0};
        Clock* clock = nullptr;
        {
            std::lock_guard lock(_mutex);
            clock = _clock;
            const auto now = clock->now();
            if (_last_rate != rate || _last == Clock::time_point{}) {
                // A new or changed rate starts with an empty bucket and no debt.
                _last_rate = rate;
                _tokens = 0;
                _last = now;
            }
            const double elapsed = std::chrono::duration<double>(now - _last).count();
            _last = now;
            _tokens =
                std::min(_tokens + elapsed * static_cast<double>(rate), static_cast<double>(rate) / 10.0);
            if (count > 0) {
                _tokens -= static_cast<double>(count);
                count = 0; // taken; from here on only the debt is waited off
            }
            if (_tokens >= 0)
                return true;
            wait = std::chrono::microseconds(
                static_cast<std::int64_t>(-_tokens * 1e6 / static_cast<double>(rate)));
        }
        // Short sleeps, so a stop or a changed rate is noticed soon.
        wait = std::clamp(wait, std::chrono::microseconds(200), std::chrono::microseconds(50000));
        clock->sleep_for(wait);
        if (stop && stop())
            return false;
    }
}

std::size_t RateLimiter::block_size(std::size_t upper) const {
    const std::int64_t rate = _rate.load();
    if (rate <= 0)
        return upper;
    return std::clamp<std::size_t>(static_cast<std::size_t>(rate / 20), 1024, upper);
}

RateLimiter& global_limiter() {
    // Never destroyed: connections may still consult it while the process exits.
    static auto* limiter = new RateLimiter;
    return *limiter;
}

std::int64_t parse_rate(const std::string& text) {
    if (text.empty())
        return -1;
    std::string number = text;
    double unit = 1;
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(number.back())));
    if (last == 'K' || last == 'M' || last == 'G') {
        unit = last == 'K' ? 1024.0 : last == 'M' ? 1048576.0 : 1073741824.0;
        number.pop_back();
    }
    if (number.empty() ||
        !std::all_of(number.begin(), number.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) ||
        std::count(number.begin(), number.end(), '.') > 1)
        return -1;
    const double value = std::strtod(number.c_str(), nullptr) * unit;
    if (value > 1e15)
        return -1;
    return static_cast<std::int64_t>(value);
}

} // namespace download_engine
