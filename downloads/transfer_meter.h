#pragma once
#include <cstdint>
#include <optional>

// Speed and transfer time of one download, from the byte counts the window reads on every refresh.
// The speed is an exponentially weighted average of the recent readings (never the average since
// the start), shown only while bytes flow; time spent paused is no transfer time. Pure: every
// reading carries its own clock, so a table of readings checks it.
class TransferMeter {
public:
    // How far back the average looks: readings this many seconds old weigh 1/e of the newest.
    static constexpr double SMOOTHING_SECONDS = 2.0;
    // No speed until bytes have flowed for this long, so a burst in the first tick is not shown.
    static constexpr double FIRST_SPEED_AFTER_SECONDS = 0.5;
    // No byte for this long: the transfer counts as stalled and shows no speed.
    static constexpr double STALL_SECONDS = 3.0;

    // A reading: wall-clock seconds and the bytes done so far.
    void sample(double now, std::int64_t done);
    // The user paused or resumed the transfer at `now`.
    void set_paused(double now, bool paused);

    // Bytes per second; none while paused, stalled, or before bytes have flowed long enough.
    std::optional<double> speed() const;
    // Seconds of transfer from `start` (the worker's start) to `now`, paused time left out.
    double transfer_seconds(double start, double now) const;

private:
    void restart_average();

    bool _has_reading = false;
    double _last_time = 0;
    std::int64_t _last_done = 0;
    double _flowing_since = -1; // when the current run of moving bytes began; -1: none
    double _last_moved = 0;     // when bytes last moved
    double _average = 0;        // weighted sum of the rates, not yet divided by the weight
    double _weight = 0;         // 1 - e^(-t/SMOOTHING_SECONDS) over the time averaged so far
    bool _paused = false;
    double _paused_since = 0;
    double _paused_total = 0;
};
