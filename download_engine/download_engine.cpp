#include "download_engine/download_engine.h"

#include "download_engine/file_io.h"
#include "download_engine/name_claims.h"
#include "download_engine/saved_progress.h"
#include "download_engine/transfer.h"

namespace fs = std::filesystem;

namespace download_engine {

namespace {

bool remove_named(const fs::path& folder, const std::string& name) {
    NameClaim claim;
    if (!claim.take(folder, name))
        return false;
    fileio::WorkingFile file;
    bool busy = false;
    const fs::path working = working_path(folder, name);
    if (fileio::file_exists(working)) {
        // Held by another process: that download goes on. Anything else there (a link included)
        // is removed itself, never what it points to.
        file.open_existing(working, busy);
        if (busy)
            return false;
        file.close();
        fileio::remove_file(working);
    }
    fileio::remove_file(state_path(folder, name));
    return true;
}

} // namespace

DownloadResult start_download(const DownloadRequest& request, const Callbacks& callbacks,
                              const TransferOptions& options) {
    // Connections this download leaves may serve the next one while downloads run.
    const qlr_http::ConnectionReuse reuse;
    Transfer transfer(request, callbacks, options);
    return transfer.run();
}

FileFacts look_up(const DownloadRequest& request, const TransferOptions& options) {
    Transfer transfer(request, {}, options);
    return transfer.look_up();
}

int remove_unfinished(const std::string& url, const std::string& folder) {
    const fs::path dir = fileio::to_path(folder);
    int removed = 0;
    for (const std::string& name : find_leftovers(dir, qlr_http::split_url_login(url).url))
        if (remove_named(dir, name))
            ++removed;
    return removed;
}

bool remove_unfinished_named(const std::string& folder, const std::string& name) {
    return remove_named(fileio::to_path(folder), name);
}

std::vector<SavedDownload> saved_downloads(const std::string& folder) {
    const fs::path dir = fileio::to_path(folder);
    std::vector<SavedDownload> found;
    for (const SavedProgress& state : find_saved(dir)) {
        // As a resume takes them: bytes count only in the very working file the state was written
        // for, holding what the state says.
        fileio::WorkingFile working;
        bool busy = false;
        std::error_code ec;
        const bool bound = !working.open_existing(working_path(dir, state.name), busy) &&
                           working.identity() == state.file_id;
        const std::int64_t on_disk = bound ? working.size(ec) : -1;
        const bool fits =
            bound && !ec && (state.ranged ? on_disk == state.size : on_disk >= state.stream_done);
        found.push_back({state.url, fits ? state.done() : 0, state.size, state.name});
    }
    return found;
}

} // namespace download_engine
