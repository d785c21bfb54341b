#pragma once
#include "app/progress_bar_state.h"

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class DownloadWorker;

// Everything the window keys by row. Rows move together or not at all: the registry (with each
// worker's own `row`), the active list, the queue and the progress bars.
struct RowKeyed {
    std::map<int, DownloadWorker*>& threads;
    std::vector<int>& active_downloads;
    std::vector<std::pair<int, QString>>& download_queue;
    std::map<int, ProgressBarState>& progress_bars;
};

// Moves every entry from its old row to new_row(old); a negative new row removes the entry
// (removed workers are cancelled and returned, they are no longer registered).
std::vector<DownloadWorker*> renumber_rows(RowKeyed keyed, const std::function<int(int)>& new_row);

// Insertion at the top: every row k becomes k + 1.
void shift_rows_down(RowKeyed keyed);

// Deletion: the old-to-new map over row_count rows, -1 for each deleted row, the others numbered
// from 0 upward in their old order.
std::vector<int> old_to_new_rows(int row_count, const std::set<int>& deleted);

// The queue's next start: the oldest queued pair, taken off the queue, while fewer than `limit`
// rows run. A limit below 1 counts as 1, so a hand-edited 0 cannot stall the queue for good.
std::optional<std::pair<int, QString>> take_next_start(std::vector<std::pair<int, QString>>& queue,
                                                       std::size_t active_count, int limit);
