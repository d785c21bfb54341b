#pragma once
#include <chrono>

// The boundary's own stall check beside libcurl's: libcurl averages the speed over its whole
// window, so after a burst it notices silence late; this one measures from the last data. Before
// the first data it says nothing (libcurl's check holds there). Times are passed in.
namespace qlr_http {

class StallWatch {
public:
    using time_point = std::chrono::steady_clock::time_point;

    // 0: never stalled.
    explicit StallWatch(std::chrono::milliseconds limit) : _limit(limit) {}

    void data(time_point now) {
        _last = now;
        _got = true;
    }
    bool stalled(time_point now) const { return _limit.count() > 0 && _got && now - _last >= _limit; }

private:
    std::chrono::milliseconds _limit;
    time_point _last{};
    bool _got = false;
};

} // namespace qlr_http
