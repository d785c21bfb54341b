#pragma once
// A job that transfers nothing: the test sets its numbers and sends its events (directly, where a
// real job's come queued: the manager treats both alike) and sees what was asked of it. For queue
// and window tests that must not wait for a transfer.
#include "downloads/download_job.h"

#include <optional>
#include <vector>

class FakeJob : public DownloadJob {
public:
    explicit FakeJob(DownloadId id, const QString& folder = QStringLiteral("/fake"), bool resumable = true)
        : DownloadJob(id, folder), _resumable(resumable) {}

    // What was asked of it.
    bool started = false;
    bool cancelled = false;
    bool discarded = false;
    bool paused = false;
    std::int64_t limit = 0;
    std::vector<OverwriteAction> answers;
    // What it tells.
    JobProgress numbers;
    DownloadFailure reason;
    bool running = false; // from start() until end()

    void start() override {
        started = true;
        running = true;
    }
    bool is_running() const override { return running; }
    bool wait(int) override { return !running; }
    void cancel() override { cancelled = true; }
    void discard() override {
        discarded = true;
        cancel();
    }
    bool resumable() const override { return _resumable; }
    void pause() override { paused = true; }
    void resume() override { paused = false; }
    bool is_paused() const override { return paused; }
    void set_speed_limit(std::int64_t bytes_per_second) override { limit = bytes_per_second; }
    std::int64_t speed_limit() const override { return limit; }
    void answer(OverwriteAction action) override { answers.push_back(action); }
    JobProgress progress() const override { return numbers; }
    DownloadFailure failure() const override { return reason; }

    // The job's own side, as its thread would send it.
    void report_started() { emit download_started(download_id); }
    void ask(const QString& name) { emit file_exists(download_id, name); }
    void finish(const QString& name, qint64 size) {
        emit download_finished(download_id, name, size);
        end();
    }
    // A failure the job classified itself, or (none given) one known only by its words.
    void fail(const QString& message, std::optional<DownloadFailure> failure = std::nullopt) {
        reason = failure.value_or(DownloadFailure{});
        if (failure)
            reason.technical = message;
        emit download_error(download_id, message);
        end();
    }
    void end() {
        running = false;
        emit job_ended();
    }

private:
    bool _resumable;
};
