#include "downloads/history_saver.h"

HistorySaver::HistorySaver(std::function<void()> write, int delay_ms, QObject* parent)
    : QObject(parent), _write(std::move(write)) {
    _timer.setSingleShot(true);
    _timer.setInterval(delay_ms);
    connect(&_timer, &QTimer::timeout, this, &HistorySaver::flush);
}

void HistorySaver::schedule() {
    _pending = true;
    // Not restarted by later changes: a steady stream of them still gets written every delay.
    if (!_timer.isActive())
        _timer.start();
}

void HistorySaver::flush() {
    _timer.stop();
    if (!_pending)
        return;
    _pending = false;
    _write();
}
