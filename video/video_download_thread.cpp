#include "video/video_download_thread.h"

#include "intake/url_classify.h"
#include "video/video_failure.h"
#include "video/video_progress.h"
#include "video/yt_dlp_tool.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// Ends the run without an event: the download was deleted.
struct Cancelled {};
// Ends the run with the error event carrying this text.
struct VideoFailure {
    QString message;
};

// Splits a child's output into lines; yt-dlp ends progress lines with "\n", and a "\r" that some
// of its messages use for in-place updates also ends a line here.
class LineSplitter {
public:
    // Passes on complete lines and keeps the unfinished tail, so a line or a UTF-8 character split
    // between two reads is decoded whole: "ab\ncd" gives "ab" and holds "cd", and a following
    // "e\n" gives "cde".
    template <typename F> void feed(const QByteArray& data, F&& on_line) {
        pending_ += data;
        qsizetype start = 0;
        for (qsizetype i = 0; i < pending_.size(); ++i) {
            const char c = pending_.at(i);
            if (c == '\n' || c == '\r') {
                // Empty lines are skipped, which also makes "\r\n" count as one line end.
                if (i > start)
                    on_line(QString::fromUtf8(pending_.constData() + start, i - start));
                start = i + 1;
            }
        }
        pending_.remove(0, start);
    }
    // Hands over a last line that came without a line end. Call it after the final feed, or half a
    // line is passed on as a whole one.
    template <typename F> void flush(F&& on_line) {
        if (!pending_.isEmpty())
            on_line(QString::fromUtf8(pending_));
        pending_.clear();
    }

private:
    QByteArray pending_;
};

void hide_console([[maybe_unused]] QProcess& proc) {
#ifdef Q_OS_WIN
    proc.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
}

// yt-dlp runs in a process group of its own so that ending it also ends the FFmpeg it may have started.
void own_process_group([[maybe_unused]] QProcess& proc) {
#ifndef Q_OS_WIN
    // This runs in the child before it executes yt-dlp, so only async-signal-safe calls belong
    // here. The new group's id equals the child's pid, which the negative pid in end_process_tree
    // relies on.
    proc.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
}

// The process must still be running, because its pid is needed to reach the descendants. They are
// ended before proc.kill(), which ends just the child itself: on Windows, taskkill /T finds them
// through their living parent. The waits are bounded at 5 and 10 seconds.
void end_process_tree(QProcess& proc) {
    const qint64 pid = proc.processId();
    if (pid > 0) {
#ifdef Q_OS_WIN
        QProcess killer;
        hide_console(killer);
        killer.start(QStringLiteral("taskkill"), {QStringLiteral("/PID"), QString::number(pid),
                                                  QStringLiteral("/T"), QStringLiteral("/F")});
        killer.waitForFinished(5000);
#else
        ::kill(-pid_t(pid), SIGKILL);
#endif
    }
    proc.kill();
    proc.waitForFinished(10000);
}

} // namespace

// The "::" is needed, as the bare name would mean this member itself. Being a reference and not a
// copy, it does not depend on the table having been constructed first.
const std::vector<FormatChoice>& VideoDownloadThread::FORMAT_OPTIONS = ::FORMAT_OPTIONS;

VideoDownloadThread::VideoDownloadThread(const QString& url, DownloadId download_id,
                                         const QString& download_path, const QString& format_expr,
                                         bool is_audio_mp3, const QString& ffmpeg_path, QObject* parent)
    : ThreadedJob(download_id, download_path, parent), url(url), format_expr(format_expr),
      is_audio_mp3(is_audio_mp3), ffmpeg_path(ffmpeg_path) {}

VideoDownloadThread::~VideoDownloadThread() {
    stop_thread();
}

JobProgress VideoDownloadThread::progress() const {
    JobProgress p{_total_downloaded.load(), _file_size.load(), _start_time.load()};
    // yt-dlp reads the page and picks the streams before the first byte comes.
    if (p.done == 0) {
        p.phase = JobPhase::Connecting;
        p.phase_since = p.start_time;
    }
    return p;
}

DownloadFailure VideoDownloadThread::failure() const {
    std::lock_guard lock(_failure_mutex);
    return _failure;
}

QStringList VideoDownloadThread::yt_dlp_arguments(const QString& url, const QString& download_path,
                                                  const QString& format_expr, bool is_audio_mp3,
                                                  const QString& ffmpeg_path) {
    // "%" in the folder would otherwise read as the start of a template field.
    QString folder = QDir::fromNativeSeparators(download_path);
    folder.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');

    // --ignore-config keeps the user's own yt-dlp settings from changing the format or the output
    // path. -q silences ordinary messages while --progress keeps the progress lines, each marked
    // with the prefix so that _download can tell it from the printed path.
    QStringList args{
        QStringLiteral("--ignore-config"),
        QStringLiteral("-f"),
        format_expr,
        QStringLiteral("-o"),
        folder + QStringLiteral("%(title)s.%(ext)s"),
        QStringLiteral("--no-playlist"),
        QStringLiteral("-q"),
        QStringLiteral("--no-warnings"),
        QStringLiteral("--progress"),
        QStringLiteral("--newline"),
        QStringLiteral("--progress-template"),
        QStringLiteral("download:") + QLatin1String(VIDEO_PROGRESS_PREFIX) + QStringLiteral("%(progress)j"),
    };
    // The option is given the folder, so "/usr/bin/ffmpeg" becomes "/usr/bin". With no path,
    // yt-dlp searches for itself.
    if (!ffmpeg_path.isEmpty())
        args << QStringLiteral("--ffmpeg-location") << QFileInfo(ffmpeg_path).path();
    if (is_audio_mp3)
        args << QStringLiteral("-x") << QStringLiteral("--audio-format") << QStringLiteral("mp3")
             << QStringLiteral("--audio-quality") << QStringLiteral("192K");
    // At the after_move stage merging and conversion are done, so the path names the finished
    // file, such as the .mp3 and not the audio it was made from. A plain --print would only
    // simulate the download.
    args << QStringLiteral("--print") << QStringLiteral("after_move:filepath");
    // "--" keeps a URL that begins with "-" from being read as an option.
    args << QStringLiteral("--") << url;
    return args;
}

void VideoDownloadThread::run() {
    // Worker thread from here on; every event reaches the GUI thread queued.
    emit download_started(download_id);
    _start_time = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // yt-dlp's own words are read for their cause here, once, where they arrive.
    const auto fail = [this](const QString& message) {
        if (_cancelled)
            return;
        {
            std::lock_guard lock(_failure_mutex);
            _failure = video_failure(message, url);
            // Our own copy can be updated; the system's is not ours to change.
            _failure.tool_update_may_help = _tool_update_may_help && !use_system_yt_dlp;
        }
        emit download_error(download_id, message);
    };
    try {
        _download();
    } catch (const Cancelled&) {
    } catch (const VideoFailure& failure) {
        // The one place yt-dlp's failure text is read for whether an update may mend it.
        if (yt_dlp_failure_suggests_update(failure.message))
            _tool_update_may_help = true;
        fail(failure.message);
    } catch (const std::exception& e) {
        fail(QString::fromLocal8Bit(e.what()));
    }
}

void VideoDownloadThread::_download() {
    const QString program = find_yt_dlp(use_system_yt_dlp);
    if (program.isEmpty()) {
        _tool_update_may_help = true; // our own copy may still come
        throw VideoFailure{QStringLiteral("yt-dlp was not found. Install yt-dlp or place it beside QLR.")};
    }

    QProcess proc;
    proc.setProgram(program);
    proc.setArguments(
        yt_dlp_arguments(clean_video_url(url), download_path, format_expr, is_audio_mp3, ffmpeg_path));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    proc.setProcessEnvironment(env);
    proc.setStandardInputFile(QProcess::nullDevice());
    hide_console(proc);
    own_process_group(proc);

    VideoProgressState state;
    QString reported_path;
    QStringList error_lines;
    QString last_stderr_line;
    bool cancelled = false;
    QEventLoop loop;

    const auto stop_for_cancel = [&] {
        if (cancelled)
            return;
        cancelled = true;
        loop.quit();
    };
    const auto on_report = [&](const VideoProgressReport& report) {
        if (cancelled)
            return;
        if (_cancelled) {
            stop_for_cancel();
            return;
        }
        apply_progress_report(state, report);
        _file_size = state.file_size;
        _total_downloaded = state.total_downloaded;
    };
    const auto on_stdout_line = [&](const QString& line) {
        if (const auto report = parse_progress_line(line)) {
            on_report(*report);
            return;
        }
        // Anything else on standard output is what --print writes: the final file's path.
        const QString text = line.trimmed();
        if (!text.isEmpty())
            reported_path = text;
    };
    const auto on_stderr_line = [&](const QString& line) {
        if (const auto report = parse_progress_line(line)) {
            on_report(*report);
            return;
        }
        const QString text = line.trimmed();
        if (text.startsWith(QLatin1String("ERROR:")))
            error_lines << text;
        if (!text.isEmpty())
            last_stderr_line = text;
    };

    LineSplitter out_lines, err_lines;
    QObject::connect(&proc, &QProcess::readyReadStandardOutput,
                     [&] { out_lines.feed(proc.readAllStandardOutput(), on_stdout_line); });
    QObject::connect(&proc, &QProcess::readyReadStandardError,
                     [&] { err_lines.feed(proc.readAllStandardError(), on_stderr_line); });
    QObject::connect(&proc, &QProcess::finished, &loop, &QEventLoop::quit);
    // Deletion may come while no report arrives (a stalled server, a long merge).
    QTimer cancel_poll;
    cancel_poll.setInterval(100);
    QObject::connect(&cancel_poll, &QTimer::timeout, [&] {
        if (_cancelled)
            stop_for_cancel();
    });

    proc.start();
    if (!proc.waitForStarted(-1))
        throw VideoFailure{QStringLiteral("Could not start yt-dlp: ") + proc.errorString()};
    child_pid = proc.processId();
    cancel_poll.start();
    if (proc.state() != QProcess::NotRunning)
        loop.exec();
    cancel_poll.stop();
    if (cancelled || _cancelled) {
        if (proc.state() != QProcess::NotRunning)
            end_process_tree(proc);
        child_pid = 0;
        throw Cancelled{};
    }
    proc.waitForFinished(-1);
    child_pid = 0;
    out_lines.feed(proc.readAllStandardOutput(), on_stdout_line);
    err_lines.feed(proc.readAllStandardError(), on_stderr_line);
    out_lines.flush(on_stdout_line);
    err_lines.flush(on_stderr_line);
    if (cancelled)
        throw Cancelled{};

    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        if (!error_lines.isEmpty())
            throw VideoFailure{error_lines.join(QLatin1Char('\n'))};
        if (!last_stderr_line.isEmpty())
            throw VideoFailure{last_stderr_line};
        if (proc.exitStatus() != QProcess::NormalExit)
            throw VideoFailure{QStringLiteral("yt-dlp stopped unexpectedly.")};
        throw VideoFailure{QStringLiteral("yt-dlp failed with exit code %1.").arg(proc.exitCode())};
    }

    const FinalFile final_file =
        choose_final_file(reported_path, state._final_filepath, is_audio_mp3, download_path);
    if (!final_file.error.isEmpty())
        throw VideoFailure{final_file.error};
    const QFileInfo info(final_file.path);
    emit download_finished(download_id, info.fileName(), info.size());
}
