#include "download_engine/connection_scheduler.h"

#include <algorithm>

namespace download_engine {

ConnectionScheduler::ConnectionScheduler(RangeMap& map, int connections, Options options)
    : _map(map), _options(options), _conns(static_cast<std::size_t>(std::max(connections, 1))) {}

void ConnectionScheduler::receiving(int c, time_point now) {
    Conn& conn = _conns[index(c)];
    if (!conn.receiving) {
        conn.receiving = true;
        conn.receiving_since = now;
    }
}

bool ConnectionScheduler::any_receiving() const {
    return std::any_of(_conns.begin(), _conns.end(), [](const Conn& c) { return c.receiving; });
}

bool ConnectionScheduler::others_receiving(int c) const {
    for (std::size_t k = 0; k < _conns.size(); ++k)
        if (k != index(c) && _conns[k].receiving)
            return true;
    return false;
}

void ConnectionScheduler::ended(int c) {
    _map.release(c);
    _conns[index(c)].ended = true;
    _conns[index(c)].receiving = false;
}

bool ConnectionScheduler::all_ended() const {
    return std::all_of(_conns.begin(), _conns.end(), [](const Conn& c) { return c.ended; });
}

void ConnectionScheduler::run_only(int c) {
    for (std::size_t k = 0; k < _conns.size(); ++k) {
        _conns[k].ended = k != index(c);
        _conns[k].retired = false;
    }
}

std::optional<RangeMap::Work> ConnectionScheduler::next_work(int c, bool failing) {
    // A retry goes on with its own range, from the byte it reached.
    if (const auto own = _map.owned_by(c)) {
        const auto& piece = _map.pieces()[*own];
        if (piece.remaining() > 0)
            return RangeMap::Work{*own, piece.next(), piece.end};
        _map.release(c);
    }
    // Once one range has failed the download, the others run to their own ends (their bytes stay
    // for a retry) but nobody takes on new work.
    if (failing)
        return std::nullopt;
    if (auto work = _map.take_free(c, index(c)))
        return work;
    // Take over half of the largest range still being fetched, but only where that saves time: a
    // range whose owner will be done within a second is mostly in flight already. Near the end
    // smaller pieces are taken too.
    const auto& all = _map.pieces();
    const auto others = [&](const RangeMap::Piece& p) { return p.owner >= 0 && p.owner != c; };
    const auto largest = std::max_element(all.begin(), all.end(), [&](const auto& x, const auto& y) {
        return (others(x) ? x.remaining() : -1) < (others(y) ? y.remaining() : -1);
    });
    if (largest == all.end() || !others(*largest))
        return std::nullopt;
    const double owner_speed = _conns[index(largest->owner)].speed;
    const double left_s = owner_speed > 0 ? static_cast<double>(largest->remaining()) / owner_speed : 0;
    if (left_s < 1.0)
        return std::nullopt;
    if (auto work = _map.steal(c, _options.min_piece))
        return work;
    return _map.steal(c, std::max<std::int64_t>(_options.min_piece / 16, 1));
}

std::vector<int> ConnectionScheduler::tick(time_point now) {
    std::vector<int> retired;
    if (!_ticked) {
        _ticked = true;
        _last_tick = now;
        return retired;
    }
    const double dt = std::chrono::duration<double>(now - _last_tick).count();
    if (now - _last_tick < TICK)
        return retired;
    _last_tick = now;
    measure(dt, now, retired);
    return retired;
}

void ConnectionScheduler::measure(double dt, time_point now, std::vector<int>& retired) {
    std::vector<double> speeds;
    for (Conn& c : _conns) {
        const double instant = dt > 0 ? static_cast<double>(c.bytes - c.seen) / dt : 0;
        c.seen = c.bytes;
        c.speed = c.speed == 0 ? instant : 0.7 * c.speed + 0.3 * instant;
        if (c.receiving && !c.ended)
            speeds.push_back(c.speed);
    }
    ++_measurements;
    _receiving_speeds = speeds;
    if (speeds.size() < 2)
        return;
    std::sort(speeds.begin(), speeds.end());
    for (std::size_t i = 0; i < _conns.size(); ++i) {
        Conn& c = _conns[i];
        if (!c.receiving || c.ended || c.retired) {
            c.slow_for = 0;
            continue;
        }
        // The median of the others: take this one's speed out once.
        std::vector<double> others = speeds;
        const auto mine = std::find(others.begin(), others.end(), c.speed);
        others.erase(mine == others.end() ? others.begin() : mine);
        const double median = others[others.size() / 2];
        const bool slow =
            now - c.receiving_since > std::chrono::seconds(1) && c.speed < _options.slow_ratio * median;
        c.slow_for = slow ? c.slow_for + dt : 0;
        const int id = static_cast<int>(i);
        const auto owned = _map.owned_by(id);
        if (c.slow_for >= _options.slow_seconds && owned &&
            _map.pieces()[*owned].remaining() >= _options.min_piece) {
            _map.give_up(id);
            c.retired = true;
            retired.push_back(id);
        }
    }
}

} // namespace download_engine
