#pragma once
#include <QCoreApplication>
#include <QObject>
#include <QThread>

// Holds a short-lived thread of the window in a member until it ends, then deletes it. At quit, and
// when the window goes, it is told to stop and given a moment, so that no thread object is
// destroyed while it runs.
template <class Window, class Thread, class Stop>
void hold_until_finished(Window* window, Thread* thread, Thread* Window::*member, Stop stop) {
    window->*member = thread;
    QObject::connect(thread, &QThread::finished, window, [window, thread, member] {
        if (window->*member == thread)
            window->*member = nullptr;
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    const auto stop_and_wait = [thread, stop] {
        stop(thread);
        thread->wait(3000);
    };
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, thread, stop_and_wait);
    QObject::connect(window, &QObject::destroyed, thread, stop_and_wait);
}
