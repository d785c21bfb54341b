#pragma once
// How fast hand-off messages are taken: a token bucket in front of a small bounded queue, so that
// a flood of messages (even valid ones, from the user's own processes) adds downloads no faster
// than a steady rate once its first burst is spent, while a batch from a real page or a script and
// any single hand-off still go through at once.
// Pure: time is passed in, so tests need no clock.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

// A batch of several hundred links handed over one by one (a page's links, a list a script sends)
// goes through at once; a flood that goes on gets the steady rate.
struct HandoffPace {
    double per_second = 100; // the steady rate
    double burst = 600;      // taken at once after a quiet while (refilled at the rate)
    // Waiting beyond the rate; with the rate it bounds any wait to a second.
    std::size_t queue = 100;
};

template <class T> class HandoffPacer {
public:
    using Clock = std::chrono::steady_clock;
    using Limits = HandoffPace;
    enum class Verdict {
        Now,     // take the item at once; the pacer keeps nothing
        Queued,  // kept: due() hands it out when its turn comes
        Refused, // the queue is full: the sender is told it was not taken
    };

    explicit HandoffPacer(Limits limits = {}) : _limits(limits), _tokens(limits.burst) {}

    Verdict offer(T item, Clock::time_point now) {
        refill(now);
        if (_waiting.empty() && _tokens >= 1) {
            _tokens -= 1;
            return Verdict::Now;
        }
        if (_waiting.size() >= _limits.queue)
            return Verdict::Refused;
        _waiting.push_back(std::move(item));
        return Verdict::Queued;
    }

    // The queued items whose turn has come, oldest first.
    std::vector<T> due(Clock::time_point now) {
        refill(now);
        std::vector<T> out;
        while (!_waiting.empty() && _tokens >= 1) {
            _tokens -= 1;
            out.push_back(std::move(_waiting.front()));
            _waiting.pop_front();
        }
        return out;
    }

    // When the next queued item's turn comes; nothing while none waits.
    std::optional<Clock::time_point> next_due() const {
        if (_waiting.empty())
            return std::nullopt;
        const double missing = _tokens >= 1 ? 0 : 1 - _tokens;
        return _last + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(missing / _limits.per_second));
    }

    std::size_t waiting() const { return _waiting.size(); }

private:
    void refill(Clock::time_point now) {
        if (_started && now > _last)
            _tokens = std::min(_limits.burst, _tokens + std::chrono::duration<double>(now - _last).count() *
                                                            _limits.per_second);
        if (!_started || now > _last)
            _last = now;
        _started = true;
    }

    Limits _limits;
    double _tokens;
    Clock::time_point _last{};
    bool _started = false;
    std::deque<T> _waiting;
};
