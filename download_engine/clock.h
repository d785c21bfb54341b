#pragma once
#include <chrono>
#include <thread>

// What the engine's chosen waits run on: a rate limit's pacing, the back-off between tries and a
// server's Retry-After. The steady clock unless a test passes its own, which may skip the waits
// and so run minutes of back-off or a slow limit in milliseconds. (The connection scheduler and
// the stall watch are pure and are handed the time.)
namespace download_engine {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() = 0;
    virtual void sleep_for(duration d) = 0;
};

class SteadyClock final : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
};

// The process's steady clock; never destroyed, as connection threads may still read it at exit.
inline Clock& steady_clock() {
    static auto* clock = new SteadyClock;
    return *clock;
}

inline std::chrono::milliseconds as_ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

} // namespace download_engine
