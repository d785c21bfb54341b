// Clipboard watch and the download prompt cards.
#include "app/plindor_app.h"
#include "intake/clipboard_monitor.h"
#include "intake/download_prompt_bubble.h"
#include "intake/url_classify.h"
#include "prefs/setting_keys.h"

void PlindorApp::start_clipboard_monitor() {
    if (clipboard_monitor)
        return;
    clipboard_monitor = new ClipboardMonitor(this);
    connect(clipboard_monitor, &ClipboardMonitor::url_detected, this, &PlindorApp::show_clipboard_prompt);
    if (setting(settings, setting_keys::CLIPBOARD_MONITOR))
        clipboard_monitor->start();
    _prompt_bubbles.clear();
}

void PlindorApp::show_clipboard_prompt(const QString& url) {
    auto* bubble = new DownloadPromptBubble(url);
    connect(bubble, &DownloadPromptBubble::download_requested, this, &PlindorApp::_on_clipboard_download);
    _prompt_bubbles.append(bubble);
    connect(bubble, &QDialog::finished, this, [this, bubble](int) {
        _prompt_bubbles.removeAll(bubble);
        bubble->deleteLater();
    });
    // The cards have no parent: release any still open when the window goes.
    connect(this, &QObject::destroyed, bubble, [bubble] { delete bubble; });
    bubble->show();
}

void PlindorApp::_on_clipboard_download(const QString& url) {
    if (clipboard_monitor)
        clipboard_monitor->reset(url);
    if (is_video_url(url)) {
        handle_new_video_url(url);
        return;
    }
    // The window comes forward before the new row appears.
    show();
    _bring_to_front();
    add_download_to_queue(url);
}
