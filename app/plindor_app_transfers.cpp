// How downloads survive, as the window shows it: each download's folder and own limit are noted
// beside the history, and the row menu's "Limit speed..." asks for a download's own limit. The
// download manager resumes, limits and cleans up.
#include "app/plindor_app.h"

#include "downloads/history_saver.h"
#include "downloads/unfinished_notes.h"
#include "prefs/json_file.h"
#include "prefs/proxy_editor.h"
#include "prefs/settings_dialog.h"
#include "translations/translations.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr std::int64_t KIB = 1024;

} // namespace

void PlindorApp::_write_unfinished_notes() {
    std::string text = json_file_text(unfinished_notes(_downloads));
    if (text == _notes_written)
        return; // most history saves change no folder and no limit
    _notes_written = text;
    // Made here, written on the writer thread.
    _file_writer->write(unfinished_notes_file, std::move(text),
                        QStringLiteral("Error saving %1: ").arg(QFileInfo(unfinished_notes_file).fileName()));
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

void PlindorApp::connection_for_row(int row) {
    const DownloadId id = _downloads.id_at(row);
    const DownloadEntry* entry = _downloads.find(id);
    if (!entry || !_manager.limit_applies(*entry))
        return;
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("connection_dialog"));
    dialog.setWindowTitle(_t(QStringLiteral("dlg_connection_title")));
    auto* layout = new QVBoxLayout(&dialog);
    auto* editor = new ProxyEditor(true, &dialog);
    ConnectionChoice own;
    own.mode = ConnectionChoice::Mode::Settings;
    if (entry->transfer.connection)
        own = *entry->transfer.connection;
    const QString password = own.mode == ConnectionChoice::Mode::Manual && !own.user.isEmpty()
                                 ? _secrets->read(own.secret_key()).value_or(QString())
                                 : QString();
    editor->set_choice(own, password);
    layout->addWidget(editor);
    auto* hint = new QLabel(_t(QStringLiteral("dlg_connection_hint")), &dialog);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (_prompts.exec(dialog) != QDialog::Accepted)
        return;
    // The dialog ran a nested loop: the download is found again by id (or is gone).
    const ConnectionChoice chosen = editor->choice();
    _manager.set_connection(id,
                            chosen.mode == ConnectionChoice::Mode::Settings
                                ? std::nullopt
                                : std::optional<ConnectionChoice>(chosen),
                            editor->password());
}

bool PlindorApp::set_download_speed_limit(DownloadId id, int kib_per_second) {
    return _manager.set_speed_limit(id, std::max(kib_per_second, 0) * KIB);
}
