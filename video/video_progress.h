#pragma once
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

// Marks yt-dlp's machine-readable progress lines among its other output.
inline constexpr char VIDEO_PROGRESS_PREFIX[] = "[qlr-progress] ";

// One progress report of the extractor; absent numbers read as 0, an absent file name as empty.
struct VideoProgressReport {
    QString status; // "downloading", "finished"; anything else is ignored
    double downloaded_bytes = 0;
    double total_bytes = 0;
    double total_bytes_estimate = 0;
    double fragment_count = 0;
    QString filename;
};

// What the accounting keeps across the reports of one download.
struct VideoProgressState {
    std::int64_t file_size = 0;
    std::int64_t total_downloaded = 0;
    std::int64_t _frag_bytes_done = 0; // bytes of all files of this download finished so far
    QString _final_filepath;           // the file named by the last finished report
};

// Folds one report into the state: sizes follow the file being fetched (a fragmented fetch fixes
// the size once, at its first report, from its estimate of the whole), finished files add up, and
// the shown total never passes the size at a finished report.
void apply_progress_report(VideoProgressState& state, const VideoProgressReport& report);

// The report carried by one output line, or nothing when the line holds no progress JSON.
std::optional<VideoProgressReport> parse_progress_line(QStringView line);

struct FinalFile {
    QString path;  // full path of the file to report, or empty
    QString error; // set when no file can be named
};

// The file a finished download reports. The extractor's own word (after moving, merging and
// converting) comes first; without it, the last finished file (its ".mp3" sibling for MP3), and
// last the newest entry of the download folder.
FinalFile choose_final_file(const QString& reported_path, const QString& final_filepath, bool is_audio_mp3,
                            const QString& download_path);

// "a/b.m4a" -> "a/b.mp3"; a name without extension gets ".mp3" appended.
QString mp3_sibling(const QString& path);
