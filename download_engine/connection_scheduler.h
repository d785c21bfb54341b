#pragma once
#include "download_engine/clock.h"
#include "download_engine/range_map.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// Which connection of a ranged download fetches what: a pure class over the range map, the
// connections' speeds and the times it is given, so a table can test its choices without a
// server. A free connection continues its own piece, else takes a piece nobody owns, else half of
// the largest range another connection still needs a second or more for; a connection far slower
// than the others for long gives its range back. Not thread-safe: the transfer calls it under its
// own lock.
namespace download_engine {

class ConnectionScheduler {
public:
    using time_point = Clock::time_point;

    struct Options {
        std::int64_t min_piece = 1 << 20; // a range is split no smaller than this
        // A connection below this share of the others' median speed for slow_seconds gives up its range.
        double slow_ratio = 0.25;
        double slow_seconds = 5;
    };
    // Speeds are measured at most this often.
    static constexpr std::chrono::milliseconds TICK{250};

    ConnectionScheduler(RangeMap& map, int connections, Options options);

    int connections() const { return static_cast<int>(_conns.size()); }

    // `bytes` of connection `c` were written and accepted in the map.
    void counted(int c, std::int64_t bytes) { _conns[index(c)].bytes += bytes; }
    // Data flows on `c` from `now` (its answer came, or data); idle: its request ended.
    void receiving(int c, time_point now);
    void idle(int c) { _conns[index(c)].receiving = false; }
    bool is_receiving(int c) const { return _conns[index(c)].receiving; }
    bool any_receiving() const;
    bool others_receiving(int c) const;
    // `c` stopped for good (its thread ends); its piece waits for someone else.
    void ended(int c);
    bool all_ended() const;
    // Every connection ended while bytes are missing: only `c` runs again, from nothing.
    void run_only(int c);

    // What `c` fetches next: its own piece's rest, else (unless the download is failing) a free
    // piece, `c`'s own of the initial split first, else half of another's range. Nothing: wait.
    std::optional<RangeMap::Work> next_work(int c, bool failing);

    // The speeds from the bytes counted since the last tick (at most every TICK), and the
    // connections that gave up their range for being slow (they are to stop at once).
    std::vector<int> tick(time_point now);
    double speed(int c) const { return _conns[index(c)].speed; }
    bool retired(int c) const { return _conns[index(c)].retired; }
    // How many times tick() has measured, and the speeds of the connections receiving then, in
    // bytes per second (for a user who wants to see them).
    int measurements() const { return _measurements; }
    const std::vector<double>& receiving_speeds() const { return _receiving_speeds; }

private:
    struct Conn {
        std::int64_t bytes = 0; // accepted bytes, for its speed
        std::int64_t seen = 0;  // bytes at the last tick
        double speed = 0;       // bytes per second, smoothed
        double slow_for = 0;    // seconds
        bool receiving = false;
        bool ended = false;
        bool retired = false;
        time_point receiving_since{};
    };
    static std::size_t index(int c) { return static_cast<std::size_t>(c); }
    void measure(double dt, time_point now, std::vector<int>& retired);

    RangeMap& _map;
    Options _options;
    std::vector<Conn> _conns;
    time_point _last_tick{};
    bool _ticked = false;
    int _measurements = 0;
    std::vector<double> _receiving_speeds;
};

} // namespace download_engine
