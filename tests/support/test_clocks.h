#pragma once
// A clock for the engine's waits in tests (download_engine/clock.h).
#include "download_engine/clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

// Time stands still but for the waits asked of it, which return at once and move it on by their
// length, and for advance(): a table steps through minutes of back-off or a slow limit in
// microseconds, and a real transfer against a fixture runs its back-offs in no time; waited()
// says how long was waited. Shared by threads, whose waits all move the one time.
class ManualClock : public download_engine::Clock {
public:
    time_point now() override {
        std::lock_guard lock(_mutex);
        return _now;
    }
    void sleep_for(duration d) override {
        {
            std::lock_guard lock(_mutex);
            _now += d;
            _waited += d;
        }
        std::this_thread::yield();
    }
    // Time passing with nobody waiting.
    void advance(duration d) {
        std::lock_guard lock(_mutex);
        _now += d;
    }
    duration waited() {
        std::lock_guard lock(_mutex);
        return _waited;
    }
    double waited_seconds() { return std::chrono::duration<double>(waited()).count(); }

private:
    std::mutex _mutex;
    time_point _now = std::chrono::steady_clock::now(); // never the zero a limiter takes for "unset"
    duration _waited{0};
};

// Every wait holds its thread until open(), then passes at once: a test looks at what a job says
// while it waits, for as long as it likes, and then lets it go on.
class HeldClock : public download_engine::Clock {
public:
    time_point now() override {
        std::lock_guard lock(_mutex);
        return _now;
    }
    void sleep_for(duration d) override {
        std::unique_lock lock(_mutex);
        _opened.wait(lock, [this] { return _open; });
        _now += d;
    }
    void open() {
        {
            std::lock_guard lock(_mutex);
            _open = true;
        }
        _opened.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _opened;
    bool _open = false;
    time_point _now = std::chrono::steady_clock::now();
};

// The clock of a test program's runs whose back-offs should cost no time.
inline ManualClock& skipped_waits() {
    static ManualClock clock;
    return clock;
}
