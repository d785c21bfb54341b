// Update check and installer, usage ping.
#include "app/plindor_app.h"

#include "app/held_thread.h"
#include "prefs/setting_keys.h"
#include "translations/translations.h"
#include "update/installer_downloader.h"
#include "update/installer_launch.h"
#include "update/signature_check.h"
#include "update/update_checker.h"
#include "update/update_config.h"
#include "update/usage_ping.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <utility>

namespace {

void close_progress(QProgressDialog*& member) {
    QProgressDialog* dialog = std::exchange(member, nullptr);
    if (!dialog)
        return;
    dialog->disconnect(); // closing it must not count as the user's cancel
    dialog->close();
    dialog->deleteLater();
}

} // namespace

namespace {

// The highest release whose signed offer verified here; an older one offered later is a replay.
constexpr const char* NEWEST_RELEASE_KEY = "update_release";

} // namespace

void PlindorApp::_start_update_check() {
    if (_update_checker)
        return;
    // Installers that earlier runs started (or that a kill interrupted) are of no further use, also
    // to a user who has turned the check off since.
    remove_leftover_installers(QDir::tempPath());
    // Turned off in the settings: not a single request goes out.
    if (!setting(settings, setting_keys::CHECK_UPDATES))
        return;
    auto* checker = new UpdateChecker(update_check_address, QString::fromLocal8Bit(UPDATE_CA_FILE));
    // The offer arrives queued from the checker's thread and travels on to the install.
    connect(checker, &UpdateChecker::update_available, this, &PlindorApp::_on_update_available);
    hold_until_finished(this, checker, &PlindorApp::_update_checker,
                        [](UpdateChecker* t) { t->request_stop(); });
    checker->start();
}

void PlindorApp::_on_update_available(const UpdateOffer& offer) {
    _pending_update = offer;
    const qint64 newest = setting_int(settings, NEWEST_RELEASE_KEY, 0);
    if (offer.release > newest &&
        update_offer_problem(offer, QString::fromLatin1(UPDATE_PUBLIC_KEY), newest).isEmpty()) {
        settings[NEWEST_RELEASE_KEY] = offer.release;
        save_settings(settings_file, settings);
    }
    if (tray_icon) {
        tray_icon->showMessage(_t("update_title"), _t("update_balloon", {{"version", offer.version}}),
                               QSystemTrayIcon::Information, 8000);
        connect(tray_icon, &QSystemTrayIcon::messageClicked, this, &PlindorApp::_show_update_dialog_from_tray,
                Qt::UniqueConnection);
    }
    _show_update_dialog(offer);
}

void PlindorApp::_show_update_dialog_from_tray() {
    if (_pending_update)
        _show_update_dialog(*_pending_update);
}

void PlindorApp::_show_update_dialog(const UpdateOffer& offer) {
    QMessageBox box(this);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(_t("update_title"));
    box.setWindowIcon(windowIcon());
    box.setTextFormat(Qt::RichText);
    // Version and notes come from the update server: shown as text, never as markup.
    QString text = QStringLiteral("<b>QLR ") + offer.version.toHtmlEscaped() + QStringLiteral("</b> ") +
                   _t("update_title").toLower() + QStringLiteral("!");
    if (!offer.notes.isEmpty()) {
        text += QStringLiteral("<br><br><i>") + _t("update_notes_label") + QStringLiteral("</i><br>") +
                offer.notes.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
    }
    box.setText(text);
    QPushButton* now = box.addButton(_t("update_now"), QMessageBox::AcceptRole);
    box.addButton(_t("update_later"), QMessageBox::RejectRole);
    _prompts.exec(box);
    if (box.clickedButton() == now)
        _download_and_install(offer);
}

void PlindorApp::_download_and_install(const UpdateOffer& offer) {
    // A second "Update Now" (from the balloon) while a download runs brings its dialog forward.
    if (_installer_dl) {
        if (_progress_dlg) {
            _progress_dlg->show();
            _progress_dlg->raise();
            _progress_dlg->activateWindow();
        }
        return;
    }
    // Nothing is fetched that could not be allowed to run afterwards.
    if (const QString problem = update_offer_problem(offer, QString::fromLatin1(UPDATE_PUBLIC_KEY),
                                                     setting_int(settings, NEWEST_RELEASE_KEY, 0));
        !problem.isEmpty()) {
        _on_installer_failed(problem);
        return;
    }

    auto* dialog = new QProgressDialog(_t("update_downloading"), _t("btn_cancel"), 0, 100, this);
    dialog->setWindowTitle(_t("update_title"));
    if (auto* cancel = dialog->findChild<QPushButton*>())
        cancel->setProperty("icon_name", QStringLiteral("reject"));
    _prompts.dress_buttons(*dialog);
    dialog->setWindowModality(Qt::WindowModal);
    // Stays up at 100 % until the installer was checked and started.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    dialog->setMinimumDuration(0);
    dialog->setValue(0);
    dialog->show();
    _progress_dlg = dialog;

    _installing = offer;
    auto* downloader =
        new InstallerDownloader(offer.download_url, offer.size, QString::fromLocal8Bit(UPDATE_CA_FILE));
    // progress, download_finished and failed arrive queued from the downloader's thread.
    connect(downloader, &InstallerDownloader::progress, dialog, &QProgressDialog::setValue);
    connect(downloader, &InstallerDownloader::download_finished, this, &PlindorApp::_on_installer_ready);
    connect(downloader, &InstallerDownloader::failed, this, &PlindorApp::_on_installer_failed);
    // The cancel button and closing the dialog both send canceled; the dialog has hidden itself.
    connect(dialog, &QProgressDialog::canceled, downloader, &InstallerDownloader::cancel);
    connect(dialog, &QProgressDialog::canceled, this, [this, dialog] {
        if (_progress_dlg == dialog)
            _progress_dlg = nullptr;
        dialog->deleteLater();
    });
    hold_until_finished(this, downloader, &PlindorApp::_installer_dl,
                        [](InstallerDownloader* t) { t->cancel(); });
    downloader->start();
}

void PlindorApp::_on_installer_ready(const QString& path) {
    close_progress(_progress_dlg);
    // Checked against the offer whose installer this is; without one nothing may run.
    const UpdateOffer offer = _installing.value_or(UpdateOffer{});
    const QString problem = start_verified_installer(path, offer, QString::fromLatin1(UPDATE_PUBLIC_KEY),
                                                     setting_int(settings, NEWEST_RELEASE_KEY, 0));
    if (!problem.isEmpty()) {
        _on_installer_failed(problem); // the program runs on
        return;
    }
    // The normal exit: cleanup_on_exit saves the settings and the history and stops the listener.
    QCoreApplication::quit();
}

void PlindorApp::_on_installer_failed(const QString& error) {
    close_progress(_progress_dlg);
    _prompts.inform(this, QMessageBox::Warning, _t("update_title"), _t("update_error", {{"message", error}}));
}

void PlindorApp::_start_usage_ping() {
    // Turned off: no request, and no id or date is written either.
    if (!setting(settings, setting_keys::USAGE_PING))
        return;
    try {
        const auto install_id = prepare_usage_ping(settings, QDate::currentDate(),
                                                   [this] { save_settings(settings_file, settings); });
        if (!install_id || _usage_ping)
            return;
        auto* ping = new UsagePing(*install_id, usage_ping_address, QString::fromLocal8Bit(UPDATE_CA_FILE));
        hold_until_finished(this, ping, &PlindorApp::_usage_ping, [](UsagePing* t) { t->request_stop(); });
        ping->start();
    } catch (...) {
        // The ping is nobody's concern but ours: a failure here changes nothing for the user.
    }
}
