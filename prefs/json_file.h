#pragma once
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

// The program's own JSON files in its data folder (settings, history, notes): each save writes a
// new file that takes the old one's place only once it is complete (QSaveFile), readable by this
// user only, so a crash or a full disk never leaves a truncated file; each load first removes
// what an interrupted save left beside the file, and refuses a file nested deeper than
// MAX_JSON_NESTING levels.

// A file's text as the program writes it: dump(4, ' ', true), with U+FFFD in place of bytes that
// are no valid UTF-8 (a raw server file name, say), so one odd value cannot stop every later save.
std::string json_file_text(const nlohmann::ordered_json& value);

// Hands a file's text over piece by piece, so a large file is never held whole in memory.
using TextSink = std::function<void(const char* data, std::size_t size)>;
// Writes the file atomically from what `produce` hands to its sink. Throws std::runtime_error
// "PATH: reason" (the system's own, a full disk say) when it cannot; the previous file stays.
void write_file_atomically(const QString& path, const std::function<void(const TextSink&)>& produce);
void write_file_atomically(const QString& path, const std::string& text);

// Writes files (atomically, as above) on a thread of its own, so that a slow disk never holds up
// the thread that saves: a rename over a large old file can wait tens of milliseconds on a disk
// that discards freed blocks at once. The text is made by the caller, a consistent snapshot. Each
// file's latest text wins: one still waiting when a newer one for the same file arrives is dropped,
// so the file always ends with the last text handed over. A write that fails is tried again a few
// times; the last failure prints one console line, the given prefix followed by "PATH: reason",
// and the previous file stays.
class FileWriter {
public:
    FileWriter();
    // Writes what waits, then ends the thread.
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    void write(const QString& path, std::string text, const QString& failure_prefix);
    // Returns once every text handed over so far is on disk or has failed.
    void wait_until_written();

    // A failed write is tried this many times in all, this far apart.
    static constexpr int WRITE_TRIES = 5;
    static constexpr std::chrono::milliseconds RETRY_WAIT{100};

private:
    struct Pending {
        QString path;
        std::string text;
        QString failure_prefix;
    };
    void run();

    std::mutex _mutex;
    std::condition_variable _wake, _idle;
    std::vector<Pending> _pending; // at most one per file, in the order first handed over
    bool _writing = false, _ending = false;
    std::thread _thread;
};

// Removes what interrupted saves of this file left beside it.
void remove_stale_saves(const QString& path);
// The whole file as JSON text; throws std::runtime_error when it cannot be read or nests too deep.
std::string read_json_text(const QString& path);

// A small JSON file of the program's own beside the history (written atomically, in the same
// form); load_json_file gives null when the file is missing, and null with the console line
// "Could not load NAME: " when it is unusable.
void save_json_file(const QString& path, const nlohmann::ordered_json& value);
nlohmann::ordered_json load_json_file(const QString& path);

// Renames an unusable file to "<name>.unusable-<date>-<time>" so the next save cannot destroy it;
// returns the new path, or empty when there was nothing to keep (missing or zero bytes) or the rename failed.
QString keep_unusable_file(const QString& path);

// One diagnostic line on the console.
void console_line(const QString& line);
