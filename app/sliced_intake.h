#pragma once
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

// Items that arrive in bursts (URLs handed over, pasted lines) taken in slices, so that the event
// loop answers (paints, input, the window manager's pings) between them. An item is taken at once
// while the current turn of the event loop still has time left; the rest wait, in order, and are
// taken at later turns, as many at a time as the time of a slice allows by what the last ones
// cost. The caller gets them in batches, so a batch can be added as one change. GUI thread only.
template <class T> class SlicedIntake {
public:
    // Microseconds; only differences count. A test passes its own.
    using Clock = std::function<qint64()>;
    using Take = std::function<void(std::vector<T>&&)>;

    explicit SlicedIntake(Take take, qint64 slice_us = DEFAULT_SLICE_US, Clock clock = {})
        : _take(std::move(take)), _slice_us(slice_us), _clock(std::move(clock)) {
        if (!_clock) {
            _steady.start();
            _clock = [this] { return _steady.nsecsElapsed() / 1000; };
        }
        _next_turn.setSingleShot(true);
        _next_turn.setInterval(0);
        QObject::connect(&_next_turn, &QTimer::timeout, [this] { _turn(); });
    }

    SlicedIntake(const SlicedIntake&) = delete;
    SlicedIntake& operator=(const SlicedIntake&) = delete;

    // Short enough that a slice and the paint after it stay well within what a user notices.
    static constexpr qint64 DEFAULT_SLICE_US = 10000;

    void offer(T item) {
        if (_waiting.empty() && _time_left()) {
            std::vector<T> one;
            one.push_back(std::move(item));
            _take_timed(std::move(one));
            return;
        }
        _waiting.push_back(std::move(item));
        _next_turn.start();
    }

    // Takes everything that waits, now (before something that must come after them).
    void take_all_now() {
        if (_waiting.empty())
            return;
        std::vector<T> all(std::make_move_iterator(_waiting.begin()),
                           std::make_move_iterator(_waiting.end()));
        _waiting.clear();
        _take_timed(std::move(all));
    }

    std::size_t waiting() const { return _waiting.size(); }

private:
    // A turn begins with the first item after the event loop last came round; the zero timer
    // fires once the loop has handled what it had, which ends the turn.
    bool _time_left() {
        if (!_in_turn) {
            _in_turn = true;
            _turn_began = _clock();
            _next_turn.start();
        }
        return _clock() - _turn_began < _slice_us;
    }

    void _turn() {
        _in_turn = false;
        if (_waiting.empty())
            return;
        _in_turn = true;
        _turn_began = _clock();
        // As many as the slice has time for at what the last ones cost, at least one; at most
        // twice as many as last time, since a few items say little about the cost of many.
        const std::size_t fits = _cost_per_item > 0 ? std::size_t(double(_slice_us) / _cost_per_item) : 1;
        const std::size_t count =
            std::clamp<std::size_t>(std::min(fits, 2 * _last_count + 1), 1, _waiting.size());
        _last_count = count;
        std::vector<T> batch(std::make_move_iterator(_waiting.begin()),
                             std::make_move_iterator(_waiting.begin() + std::ptrdiff_t(count)));
        _waiting.erase(_waiting.begin(), _waiting.begin() + std::ptrdiff_t(count));
        _take_timed(std::move(batch));
        _next_turn.start(); // the rest at the next turn, or the end of this one
    }

    void _take_timed(std::vector<T>&& batch) {
        const std::size_t n = batch.size();
        const qint64 began = _clock();
        _take(std::move(batch));
        // The mean cost of the last batch, never quite nothing.
        _cost_per_item = std::max(1.0, double(_clock() - began) / double(n));
    }

    Take _take;
    qint64 _slice_us;
    Clock _clock;
    QElapsedTimer _steady;
    QTimer _next_turn;
    std::deque<T> _waiting;
    bool _in_turn = false;
    qint64 _turn_began = 0;
    double _cost_per_item = 0; // microseconds
    std::size_t _last_count = 0;
};
