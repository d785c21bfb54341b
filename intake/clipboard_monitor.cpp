#include "intake/clipboard_monitor.h"

#include "intake/url_classify.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

namespace {
QString clipboard_text() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text().trimmed() : QString();
}
} // namespace

ClipboardMonitor::ClipboardMonitor(QObject* parent, int poll_interval_ms) : QObject(parent) {
    _timer = new QTimer(this);
    _timer->setInterval(poll_interval_ms);
    connect(_timer, &QTimer::timeout, this, &ClipboardMonitor::_check);
}

void ClipboardMonitor::start() {
    _last_url = clipboard_text();
    _timer->start();
}

void ClipboardMonitor::stop() {
    _timer->stop();
}

void ClipboardMonitor::reset(const QString& url) {
    _last_url = url.isEmpty() ? clipboard_text() : url;
}

bool ClipboardMonitor::is_running() const {
    return _timer->isActive();
}

void ClipboardMonitor::_check() {
    const QString text = clipboard_text();
    // _last_url follows only announced texts, so A, then plain text, then A again stays quiet.
    if (text.isEmpty() || text == _last_url || !is_clipboard_worthy(text))
        return;
    _last_url = text;
    emit url_detected(text);
}
