#include "prefs/json_file.h"

#include "common/json_rules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

std::runtime_error file_failure(const QString& path, const QString& why) {
    return std::runtime_error(QStringLiteral("%1: %2").arg(path, why).toStdString());
}

std::string read_whole(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw file_failure(path, f.errorString());
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw file_failure(path, f.errorString());
    return bytes.toStdString();
}

// Saves of earlier versions wrote "<name>.saving-<random>" beside the file; a kill could leave one.
const QString SAVING_MARK = QStringLiteral(".saving-");

} // namespace

void console_line(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

std::string json_file_text(const nlohmann::ordered_json& value) {
    return value.dump(4, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

void write_file_atomically(const QString& path, const std::function<void(const TextSink&)>& produce) {
    QSaveFile f(path);
    // Unbuffered, so that a failing write reports the system's own reason (a full disk, say); the
    // pieces are gathered here instead.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw file_failure(path, f.errorString());
#ifndef Q_OS_WIN
    // For this user only, whatever an older file allowed: the files hold URLs with their tokens.
    // On Windows the data folder's own access list does that.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    QString why;
    std::string pending;
    const auto flush = [&] {
        for (qint64 done = 0; why.isEmpty() && done < qint64(pending.size());) {
            // A write that stops short names no reason; the next one, failing at once, does.
            const qint64 n = f.write(pending.data() + done, qint64(pending.size()) - done);
            if (n <= 0)
                why = f.errorString();
            else
                done += n;
        }
        pending.clear();
    };
    constexpr std::size_t FLUSH_AT = 1 << 20;
    pending.reserve(FLUSH_AT);
    produce([&](const char* data, std::size_t size) {
        pending.append(data, size);
        if (pending.size() >= FLUSH_AT)
            flush();
    });
    flush();
    if (!why.isEmpty()) {
        f.cancelWriting(); // the new file goes, the old one stays
        f.commit();
        throw file_failure(path, why);
    }
    if (!f.commit())
        throw file_failure(path, f.errorString());
}

void write_file_atomically(const QString& path, const std::string& text) {
    write_file_atomically(path, [&](const TextSink& sink) { sink(text.data(), text.size()); });
}

FileWriter::FileWriter() : _thread([this] { run(); }) {}

FileWriter::~FileWriter() {
    {
        std::lock_guard lock(_mutex);
        _ending = true;
    }
    _wake.notify_all();
    _thread.join();
}

void FileWriter::write(const QString& path, std::string text, const QString& failure_prefix) {
    {
        std::lock_guard lock(_mutex);
        const auto same =
            std::find_if(_pending.begin(), _pending.end(), [&](const Pending& p) { return p.path == path; });
        if (same != _pending.end()) {
            same->text = std::move(text);
            same->failure_prefix = failure_prefix;
        } else {
            _pending.push_back({path, std::move(text), failure_prefix});
        }
    }
    _wake.notify_all();
}

void FileWriter::wait_until_written() {
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return _pending.empty() && !_writing; });
}

void FileWriter::run() {
    // The writer thread from here on: it shares only the pending texts, under the lock.
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _ending || !_pending.empty(); });
        if (_pending.empty())
            return; // ending, nothing left to write
        Pending next = std::move(_pending.front());
        _pending.erase(_pending.begin());
        _writing = true;
        lock.unlock();
        // On Windows a file that another program holds open (a virus scanner, a backup, a reader)
        // cannot be replaced for a moment: tried again a little later, unless a newer text for it
        // comes meanwhile, which is written instead. Only the last failure is reported.
        for (int attempt = 1;; ++attempt) {
            try {
                write_file_atomically(next.path, next.text);
                break;
            } catch (const std::exception& e) {
                if (attempt == WRITE_TRIES) {
                    console_line(next.failure_prefix + QString::fromUtf8(e.what()));
                    break;
                }
            }
            lock.lock();
            const bool newer = _wake.wait_for(lock, RETRY_WAIT, [&] {
                return std::any_of(_pending.begin(), _pending.end(),
                                   [&](const Pending& p) { return p.path == next.path; });
            });
            lock.unlock();
            if (newer)
                break;
        }
        next = {}; // a large text is freed before the next one is taken
        lock.lock();
        _writing = false;
        if (_pending.empty())
            _idle.notify_all();
    }
}

void remove_stale_saves(const QString& path) {
    const QFileInfo info(path);
    QDir dir = info.dir();
    for (const QString& name :
         dir.entryList({info.fileName() + SAVING_MARK + u'*'}, QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
}

std::string read_json_text(const QString& path) {
    // Refused when it nests deeper than anything the program writes could (the parsed value is
    // copied and printed recursively).
    std::string text = read_whole(path);
    if (json_nests_deeper_than(text, MAX_JSON_NESTING))
        throw std::runtime_error(
            QStringLiteral("%1: nested deeper than %2 levels").arg(path).arg(MAX_JSON_NESTING).toStdString());
    return text;
}

void save_json_file(const QString& path, const nlohmann::ordered_json& value) {
    try {
        write_file_atomically(path, json_file_text(value));
    } catch (const std::exception& e) {
        console_line(QStringLiteral("Error saving %1: %2")
                         .arg(QFileInfo(path).fileName(), QString::fromUtf8(e.what())));
    }
}

nlohmann::ordered_json load_json_file(const QString& path) {
    remove_stale_saves(path);
    if (!QFileInfo::exists(path))
        return nullptr;
    try {
        return nlohmann::ordered_json::parse(read_json_text(path));
    } catch (const std::exception& e) {
        console_line(QStringLiteral("Could not load %1: %2")
                         .arg(QFileInfo(path).fileName(), QString::fromUtf8(e.what())));
    }
    return nullptr;
}

QString keep_unusable_file(const QString& path) {
    QFileInfo info(path);
    // Nothing to keep in an empty file (or none at all); folders are never moved.
    if (!info.isFile() || info.size() == 0)
        return {};
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = QStringLiteral("%1.unusable-%2").arg(path, stamp);
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = QStringLiteral("%1.unusable-%2-%3").arg(path, stamp).arg(n);
    if (!QFile::rename(path, target))
        return QString();
#ifndef Q_OS_WIN
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    return target;
}
