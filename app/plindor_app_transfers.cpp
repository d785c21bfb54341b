// How downloads survive, as the window shows it: each download's folder and own limit are noted
// beside the history, and the row menu's "Limit speed..." asks for a download's own limit. The
// download manager resumes, limits and cleans up.
#include "app/plindor_app.h"

#include "downloads/history_saver.h"
#include "downloads/unfinished_notes.h"
#include "prefs/settings_dialog.h"
#include "translations/translations.h"

#include <QInputDialog>
#include <algorithm>

namespace {

constexpr std::int64_t KIB = 1024;

} // namespace

void PlindorApp::_write_unfinished_notes() {
    const nlohmann::ordered_json notes = unfinished_notes(_downloads);
    std::string text = notes.dump();
    if (text == _notes_written)
        return; // most history saves change no folder and no limit
    save_json_file(unfinished_notes_file, notes);
    _notes_written = std::move(text);
}

void PlindorApp::limit_speed_for_row(int row) {
    const DownloadId id = _downloads.id_at(row);
    const DownloadEntry* entry = _downloads.find(id);
    if (!entry || !_manager.limit_applies(*entry))
        return;
    QInputDialog dialog(this);
    dialog.setWindowTitle(_t(QStringLiteral("dlg_limit_title")));
    dialog.setLabelText(_t(QStringLiteral("dlg_limit_label")));
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setIntRange(0, SettingsDialog::MAX_SPEED_LIMIT_KIB);
    dialog.setIntValue(
        int(std::min<std::int64_t>(entry->transfer.speed_limit / KIB, SettingsDialog::MAX_SPEED_LIMIT_KIB)));
    if (_prompts.exec(dialog) != QDialog::Accepted)
        return;
    // The dialog ran a nested loop: the download is found again by id (or is gone).
    set_download_speed_limit(id, dialog.intValue());
}

bool PlindorApp::set_download_speed_limit(DownloadId id, int kib_per_second) {
    return _manager.set_speed_limit(id, std::max(kib_per_second, 0) * KIB);
}
