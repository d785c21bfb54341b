#include "downloads/history_file.h"

#include "prefs/json_file.h"

#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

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

namespace {

// The array written record by record: each one's own text, every line indented one level more,
// gives the very bytes of the whole array's dump (strings hold no raw line breaks).
void produce_history(std::size_t count, const std::function<const DownloadRecord&(std::size_t)>& record_at,
                     const TextSink& sink) {
    if (count == 0) {
        sink("[]", 2);
        return;
    }
    sink("[\n", 2);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string record = json_file_text(record_at(i));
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
}

} // namespace

void save_history(const QString& path, std::size_t count,
                  const std::function<const DownloadRecord&(std::size_t)>& record_at) {
    try {
        write_file_atomically(path, [&](const TextSink& sink) { produce_history(count, record_at, sink); });
    } catch (const std::exception& e) {
        console_line(QString::fromLatin1(HISTORY_SAVE_FAILED) + QString::fromUtf8(e.what()));
    }
}

std::string history_text(std::size_t count,
                         const std::function<const DownloadRecord&(std::size_t)>& record_at) {
    std::string text;
    produce_history(count, record_at, [&](const char* data, std::size_t size) { text.append(data, size); });
    return text;
}
