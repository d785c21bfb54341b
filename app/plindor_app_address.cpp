// A new address for an unfinished download, as the window asks for it: the row menu's "Change
// address...", the question when the new address serves another file, and the offer to continue
// an unfinished download that the browser hands over again under a new address.
#include "app/add_urls_dialog.h"
#include "app/plindor_app.h"
#include "downloads/continue_offer.h"
#include "downloads/download_record.h"
#include "translations/translations.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>

void PlindorApp::change_address_for_row(int row) {
    const DownloadId id = _downloads.id_at(row);
    const DownloadEntry* entry = _downloads.find(id);
    if (!entry || !_manager.can_change_address(*entry))
        return;
    QString text = record_text(entry->record, "url");
    const QString name = record_text(entry->record, "filename");
    for (;;) {
        QInputDialog dialog(this);
        dialog.setObjectName(QStringLiteral("address_dialog"));
        dialog.setWindowTitle(_t(QStringLiteral("dlg_address_title")));
        dialog.setLabelText(_t(QStringLiteral("dlg_address_label"), {{QStringLiteral("name"), name}}));
        dialog.setTextValue(text);
        dialog.resize(600, dialog.sizeHint().height());
        if (_prompts.exec(dialog) != QDialog::Accepted)
            return;
        text = dialog.textValue().trimmed();
        if (AddUrlsDialog::is_http_url(text))
            break;
        // Asked again with what was typed, so nothing is lost.
        _prompts.inform(this, QMessageBox::Warning, _t(QStringLiteral("dlg_address_title")),
                        _t(QStringLiteral("dlg_add_not_http"), {{QStringLiteral("url"), text}}));
    }
    // The dialog ran a nested loop: the download is found again by id (or is gone).
    _manager.change_address(id, text);
}

void PlindorApp::_install_address_prompts() {
    _manager.set_other_file_prompt([this](DownloadId id, const DownloadFailure& failure) {
        const DownloadEntry* entry = _downloads.find(id);
        QMessageBox box(this);
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(_t(QStringLiteral("dlg_other_file_title")));
        box.setTextFormat(Qt::PlainText);
        box.setText(
            _t(QStringLiteral("dlg_other_file_msg"),
               {{QStringLiteral("name"), entry ? record_text(entry->record, "filename") : QString()}}));
        box.setInformativeText(failure_text(failure, current_language()));
        QPushButton* over = box.addButton(_t(QStringLiteral("btn_start_over")), QMessageBox::AcceptRole);
        QPushButton* keep = box.addButton(_t(QStringLiteral("btn_keep_as_it_was")), QMessageBox::RejectRole);
        box.setDefaultButton(keep); // what loses nothing
        box.setEscapeButton(keep);
        _prompts.exec(box);
        return box.clickedButton() == over;
    });
    connect(&_manager, &DownloadManager::address_started_over, this,
            [this](DownloadId id, const DownloadFailure& why) {
                const DownloadEntry* entry = _downloads.find(id);
                if (!entry)
                    return;
                _prompts.inform(this, QMessageBox::Information, _t(QStringLiteral("dlg_other_file_title")),
                                _t(QStringLiteral("dlg_started_over_msg"),
                                   {{QStringLiteral("name"), record_text(entry->record, "filename")},
                                    {QStringLiteral("reason"), failure_text(why, current_language())}}));
            });
    _continue_offer = std::make_unique<ContinueOffer>(_manager);
    _continue_offer->set_prompt([this](DownloadId, const QString& name) {
        show_window();
        return _prompts.confirm(this, _t(QStringLiteral("dlg_continue_title")),
                                _t(QStringLiteral("dlg_continue_msg"), {{QStringLiteral("name"), name}}));
    });
}
