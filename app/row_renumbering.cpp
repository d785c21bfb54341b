#include "app/row_renumbering.h"

#include "download_engine/download_worker.h"

std::vector<DownloadWorker*> renumber_rows(RowKeyed keyed, const std::function<int(int)>& new_row) {
    std::vector<DownloadWorker*> removed;
    std::map<int, DownloadWorker*> threads;
    for (auto& [row, worker] : keyed.threads) {
        const int to = new_row(row);
        if (to < 0) {
            worker->cancel();
            removed.push_back(worker);
            continue;
        }
        worker->row = to; // read by the worker thread
        threads.emplace(to, worker);
    }
    keyed.threads.swap(threads);

    std::vector<int> active;
    for (int row : keyed.active_downloads)
        if (const int to = new_row(row); to >= 0)
            active.push_back(to);
    keyed.active_downloads.swap(active);

    std::vector<std::pair<int, QString>> queue;
    for (auto& [row, url] : keyed.download_queue)
        if (const int to = new_row(row); to >= 0)
            queue.emplace_back(to, url);
    keyed.download_queue.swap(queue);

    std::map<int, ProgressBarState> bars;
    for (auto& [row, bar] : keyed.progress_bars)
        if (const int to = new_row(row); to >= 0)
            bars.emplace(to, std::move(bar));
    keyed.progress_bars.swap(bars);
    return removed;
}

void shift_rows_down(RowKeyed keyed) {
    renumber_rows(keyed, [](int row) { return row + 1; });
}

std::vector<int> old_to_new_rows(int row_count, const std::set<int>& deleted) {
    std::vector<int> map(std::size_t(std::max(row_count, 0)), -1);
    int next = 0;
    for (int row = 0; row < row_count; ++row)
        if (!deleted.count(row))
            map[std::size_t(row)] = next++;
    return map;
}

std::optional<std::pair<int, QString>> take_next_start(std::vector<std::pair<int, QString>>& queue,
                                                       std::size_t active_count, int limit) {
    if (queue.empty() || active_count >= std::size_t(std::max(limit, 1)))
        return std::nullopt;
    auto next = queue.front();
    queue.erase(queue.begin());
    return next;
}
