#include "prefs/settings_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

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
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, f.errorString()).toStdString());
    QString why;
    produce([&](const char* data, std::size_t size) {
        if (why.isEmpty() && f.write(data, qint64(size)) != qint64(size))
            why = f.errorString();
    });
    if (!why.isEmpty()) {
        f.cancelWriting();
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, why).toStdString());
    }
    if (!f.commit())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, f.errorString()).toStdString());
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
    return QFile::rename(path, target) ? target : QString();
}

Settings initial_settings() {
    const QString downloads =
        QDir::toNativeSeparators(QDir(QDir::homePath()).filePath(QStringLiteral("Downloads")));
    if (!QDir().mkpath(downloads))
        console_line(QStringLiteral("Could not create download folder: ") + downloads);
    Settings s = Settings::object();
    s["theme"] = "light";
    s["download_path"] = downloads.toStdString();
    s["num_threads"] = 8;
    s["concurrent_downloads"] = 3;
    return s;
}

Settings load_settings(const QString& path) {
    if (QFileInfo::exists(path)) {
        try {
            Settings s = Settings::parse(read_whole(path));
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

DownloadHistory load_history(const QString& path) {
    if (!QFileInfo::exists(path))
        return {};
    try {
        auto value = nlohmann::ordered_json::parse(read_whole(path));
        if (!value.is_array())
            throw std::runtime_error("the history is not a JSON array");
        DownloadHistory list;
        list.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!value[i].is_object())
                throw std::runtime_error("history entry " + std::to_string(i) + " is not a JSON object");
            list.push_back(std::move(value[i])); // moved, not copied: a history can be large
        }
        // Rows that were running or waiting when the program ended cannot resume.
        for (DownloadRecord& r : list) {
            auto it = r.find("status");
            if (it != r.end() && it->is_string()) {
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
