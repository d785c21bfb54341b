#include "prefs/settings_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "common/json_rules.h"
#include "prefs/app_paths.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX // std::numeric_limits<...>::max() below
#endif
#include <windows.h>
#endif

namespace {

void console_line(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

std::string read_whole(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, f.errorString()).toStdString());
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, f.errorString()).toStdString());
    return bytes.toStdString();
}

// A save in progress writes "<name>.saving-<random>" beside the file; a kill can leave one behind.
const QString SAVING_MARK = QStringLiteral(".saving-");

// Puts from in the place of to in one step, replacing it; empty, or the system's reason.
QString replace_file(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return qt_error_string(int(GetLastError()));
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    return qt_error_string(errno);
#endif
}

std::runtime_error save_failure(const QString& path, const QString& why) {
    return std::runtime_error(QStringLiteral("%1: %2").arg(path, why).toStdString());
}

// A text that is no valid UTF-8 (a raw server file name, say) is written with U+FFFD in place of
// the bad bytes, so one odd record cannot stop every later save.
std::string file_text(const nlohmann::ordered_json& value) {
    return value.dump(4, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

// A new file beside the old one, renamed over it only once it is complete, so a crash or a full
// disk never leaves a truncated file behind. `produce` hands the text to its sink piece by piece,
// so a large file is never held whole in memory.
using TextSink = std::function<void(const char* data, std::size_t size)>;
void write_atomically(const QString& path, const std::function<void(const TextSink&)>& produce) {
    const QString temp =
        path + SAVING_MARK +
        QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, u'0');
    QFile f(temp);
    // Unbuffered, so that a failing write reports the system's own reason (a full disk, say); the
    // pieces are gathered here instead.
    // For this user only: the files hold URLs with their tokens. On Windows the data folder's own
    // access list does that.
#ifdef Q_OS_WIN
    const bool opened = f.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
#else
    const bool opened = f.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    if (!opened)
        throw save_failure(path, f.errorString());
    const auto give_up = [&](const QString& why) {
        f.close();
        QFile::remove(temp);
        return save_failure(path, why);
    };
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
    if (!why.isEmpty())
        throw give_up(why);
    f.close();
    if (f.error() != QFileDevice::NoError)
        throw give_up(f.errorString());
    if (const QString why = replace_file(temp, path); !why.isEmpty()) {
        QFile::remove(temp);
        throw save_failure(path, why);
    }
}

// Removes what interrupted saves of this file left beside it.
void remove_stale_saves(const QString& path) {
    const QFileInfo info(path);
    QDir dir = info.dir();
    for (const QString& name :
         dir.entryList({info.fileName() + SAVING_MARK + u'*'}, QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
}

// The whole file as JSON text, refused when it nests deeper than anything the program writes
// could (the parsed value is copied and printed recursively).
std::string read_json_text(const QString& path) {
    std::string text = read_whole(path);
    if (json_nests_deeper_than(text, MAX_JSON_NESTING))
        throw std::runtime_error(
            QStringLiteral("%1: nested deeper than %2 levels").arg(path).arg(MAX_JSON_NESTING).toStdString());
    return text;
}

void write_atomically(const QString& path, const std::string& text) {
    write_atomically(path, [&](const TextSink& sink) { sink(text.data(), text.size()); });
}

} // namespace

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

Settings initial_settings() {
    const QString downloads =
        QDir::toNativeSeparators(QDir(QDir::homePath()).filePath(QStringLiteral("Downloads")));
    // Made for the user alone, as a browser makes it: what lands there is the user's business.
    if (!QFileInfo(downloads).isDir() && !ensure_private_folder(downloads))
        console_line(QStringLiteral("Could not create download folder: ") + downloads);
    Settings s = Settings::object();
    s["theme"] = "light";
    s["download_path"] = downloads.toStdString();
    s["num_threads"] = 8;
    s["concurrent_downloads"] = 3;
    return s;
}

Settings load_settings(const QString& path) {
    remove_stale_saves(path);
    if (QFileInfo::exists(path)) {
        try {
            Settings s = Settings::parse(read_json_text(path));
            if (s.is_object()) {
                if (!s.contains("concurrent_downloads"))
                    s["concurrent_downloads"] = 3;
                if (!s.contains("num_threads"))
                    s["num_threads"] = 8;
                if (!s.contains("clipboard_monitor"))
                    s["clipboard_monitor"] = true;
                return s;
            }
        } catch (const std::exception&) {
            // An unusable settings file is no error to report: the defaults take over.
        }
        keep_unusable_file(path);
    }
    return initial_settings();
}

void save_settings(const QString& path, const Settings& settings) {
    try {
        write_atomically(path, file_text(settings));
    } catch (const std::exception& e) {
        console_line(QStringLiteral("Error saving settings: ") + QString::fromUtf8(e.what()));
    }
}

DownloadHistory load_history(const QString& path, InterruptedRecords interrupted) {
    remove_stale_saves(path);
    if (!QFileInfo::exists(path))
        return {};
    try {
        auto value = nlohmann::ordered_json::parse(read_json_text(path));
        if (!value.is_array())
            throw std::runtime_error("the history is not a JSON array");
        DownloadHistory list;
        list.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!value[i].is_object())
                throw std::runtime_error("history entry " + std::to_string(i) + " is not a JSON object");
            list.push_back(std::move(value[i])); // moved, not copied: a history can be large
        }
        // Rows that were running or waiting when the program ended fail, unless the window
        // resumes them.
        for (DownloadRecord& r : list) {
            auto it = r.find("status");
            if (interrupted == InterruptedRecords::Fail && it != r.end() && it->is_string()) {
                const std::string& st = it->get_ref<const std::string&>();
                if (st == "Downloading" || st == "Queued" || st == "Waiting...")
                    *it = "Error";
            }
        }
        return list;
    } catch (const std::exception& e) {
        console_line(QStringLiteral("Could not load history: ") + QString::fromUtf8(e.what()));
    }
    // The next save would replace the damaged file: keep it for the user to recover.
    const QString kept = keep_unusable_file(path);
    if (!kept.isEmpty())
        console_line(QStringLiteral("Unusable history kept as ") + kept);
    return {};
}

void save_history(const QString& path, const DownloadHistory& downloads) {
    save_history(path, downloads.size(),
                 [&](std::size_t i) -> const DownloadRecord& { return downloads[i]; });
}

void save_history(const QString& path, std::size_t count,
                  const std::function<const DownloadRecord&(std::size_t)>& record_at) {
    try {
        // The array written record by record: each one's own text, every line indented one level
        // more, gives the very bytes of the whole array's dump (strings hold no raw line breaks).
        write_atomically(path, [&](const TextSink& sink) {
            if (count == 0) {
                sink("[]", 2);
                return;
            }
            sink("[\n", 2);
            for (std::size_t i = 0; i < count; ++i) {
                const std::string record = file_text(record_at(i));
                sink("    ", 4);
                for (std::size_t from = 0; from < record.size();) {
                    const std::size_t line_end = std::min(record.find('\n', from), record.size());
                    sink(record.data() + from, line_end - from);
                    if (line_end < record.size())
                        sink("\n    ", 5);
                    from = line_end + 1;
                }
                if (i + 1 < count)
                    sink(",\n", 2);
                else
                    sink("\n", 1);
            }
            sink("]", 1);
        });
    } catch (const std::exception& e) {
        console_line(QStringLiteral("Error saving history: ") + QString::fromUtf8(e.what()));
    }
}

void save_json_file(const QString& path, const nlohmann::ordered_json& value) {
    try {
        write_atomically(path, file_text(value));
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

QString setting_text(const Settings& s, const char* key, const QString& fallback) {
    if (!s.is_object())
        return fallback;
    auto it = s.find(key);
    if (it == s.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get_ref<const std::string&>());
}

int setting_int(const Settings& s, const char* key, int fallback) {
    if (!s.is_object())
        return fallback;
    auto it = s.find(key);
    if (it == s.end() || !it->is_number_integer())
        return fallback;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > std::uint64_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(v);
    }
    const auto v = it->get<std::int64_t>();
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(v);
}

bool setting_bool(const Settings& s, const char* key, bool fallback) {
    if (!s.is_object())
        return fallback;
    auto it = s.find(key);
    if (it == s.end() || !it->is_boolean())
        return fallback;
    return it->get<bool>();
}

std::int64_t record_size(const DownloadRecord& r) {
    if (!r.is_object())
        return 0;
    auto it = r.find("size");
    if (it == r.end() || !it->is_number())
        return 0;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : std::int64_t(v);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    // Converting a double outside the 64-bit range is undefined; a hand-edited 1e300 is clamped.
    const double d = it->get<double>();
    if (std::isnan(d))
        return 0;
    if (d >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (d < -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(d);
}
