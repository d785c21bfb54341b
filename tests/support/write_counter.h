#pragma once
// Counts the saves of one file in a folder, however they are made: an atomic save links or renames
// a complete file into place (create or moved-to), a plain save closes it after writing (a create
// followed by its close-after-write is one save). Linux only (inotify).
#include <QFile>
#include <QString>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

class WriteCounter {
public:
    WriteCounter(const QString& dir, const QString& name) : _name(name.toStdString()) {
        _fd = inotify_init1(IN_NONBLOCK);
        inotify_add_watch(_fd, QFile::encodeName(dir).constData(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~WriteCounter() { ::close(_fd); }
    WriteCounter(const WriteCounter&) = delete;
    WriteCounter& operator=(const WriteCounter&) = delete;

    // The saves since the last call.
    int take() {
        int count = 0;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(_fd, buffer, sizeof buffer);
            if (n <= 0)
                return count;
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len && _name == e->name) {
                    if (!((e->mask & IN_CLOSE_WRITE) && _created))
                        ++count;
                    _created = (e->mask & IN_CREATE) != 0;
                }
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

private:
    int _fd;
    std::string _name;
    bool _created = false;
};
