#include "downloads/transfer_meter.h"

#include <algorithm>
#include <cmath>

void TransferMeter::restart_average() {
    _flowing_since = -1;
    _average = 0;
    _weight = 0;
}

void TransferMeter::sample(double now, std::int64_t done) {
    if (!_has_reading || done < _last_done) {
        // The first reading, or a counter that started over (a video's second stream): a new base,
        // no rate yet.
        if (_has_reading)
            restart_average();
        _has_reading = true;
        _last_time = now;
        _last_done = done;
        return;
    }
    const double dt = now - _last_time;
    if (!(dt > 0))
        return;
    const std::int64_t moved = done - _last_done;
    _last_time = now;
    _last_done = done;
    if (_paused)
        return;
    if (moved > 0) {
        if (_flowing_since < 0)
            _flowing_since = now - dt;
        _last_moved = now;
    } else if (_flowing_since >= 0 && now - _last_moved > STALL_SECONDS) {
        restart_average(); // stalled: when bytes come again, the average starts afresh
    }
    if (_flowing_since < 0)
        return;
    // Weighted by elapsed time, so ticks that come late or early count for what they cover; the
    // sum is divided by the weight reached so far, so the first seconds are not pulled towards 0.
    const double alpha = 1.0 - std::exp(-dt / SMOOTHING_SECONDS);
    _average += alpha * (double(moved) / dt - _average);
    _weight += alpha * (1.0 - _weight);
}

void TransferMeter::set_paused(double now, bool paused) {
    if (paused == _paused)
        return;
    _paused = paused;
    if (paused) {
        _paused_since = now;
        restart_average();
    } else {
        _paused_total += std::max(0.0, now - _paused_since);
        _has_reading = false; // the bytes of the pause are no part of the next rate
    }
}

std::optional<double> TransferMeter::speed() const {
    if (_paused || _flowing_since < 0 || _weight <= 0)
        return std::nullopt;
    if (_last_time - _last_moved > STALL_SECONDS || _last_time - _flowing_since < FIRST_SPEED_AFTER_SECONDS)
        return std::nullopt;
    return _average / _weight;
}

double TransferMeter::transfer_seconds(double start, double now) const {
    const double paused = _paused_total + (_paused ? std::max(0.0, now - _paused_since) : 0.0);
    return std::max(0.0, now - start - paused);
}
