#pragma once
#include <QObject>
#include <QTimer>
#include <functional>

// Coalesces history saves: every change asks for a save, and one write covers all the changes made
// within `delay_ms` of the first, so a burst of adds costs one write while none waits longer than
// the delay. flush() writes at once when something is pending (quit).
class HistorySaver : public QObject {
    Q_OBJECT
public:
    // Short enough that a record added is on disk within 2 s even when the write of a history of
    // 185,000 records takes a second of its own.
    static constexpr int DEFAULT_DELAY_MS = 500;

    explicit HistorySaver(std::function<void()> write, int delay_ms = DEFAULT_DELAY_MS,
                          QObject* parent = nullptr);

    void schedule();
    void flush();
    bool pending() const { return _pending; }

private:
    std::function<void()> _write;
    QTimer _timer;
    bool _pending = false;
};
