#pragma once
// Shared pieces of the window tests: a loopback server whose downloads the test holds and
// releases, a driver for the prompts the window opens, and a window in temporary folders.
#include "app/download_table_model.h"
#include "app/plindor_app.h"
#include "support/http_fixture.h"
#include "support/temp_home.h"
#include "update/update_checker.h"
#include "update/usage_ping.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// /hold/NAME trickles bytes until the test releases NAME, then ends the body (no length, so the
// engine streams it and no size is known). /file/NAME is a 5-byte file. /missing is a 404.
class HoldServer {
public:
    HoldServer() {
        auto& s = http.server();
        s.Get(R"(/hold/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            if (req.method == "GET") {
                std::lock_guard lock(mutex);
                gets.push_back(name);
            }
            res.set_chunked_content_provider("application/octet-stream",
                                             [this, name](size_t, httplib::DataSink& sink) {
                                                 const std::string chunk(100, 'x');
                                                 while (!http.stopping() && !is_released(name)) {
                                                     if (!sink.write(chunk.data(), chunk.size()))
                                                         return false;
                                                     http.wait_or_stop(std::chrono::milliseconds(40));
                                                 }
                                                 sink.done();
                                                 return true;
                                             });
        });
        s.Get(R"(/file/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "GET") {
                std::lock_guard lock(mutex);
                gets.push_back(req.matches[1]);
            }
            res.set_content("hello", "application/octet-stream");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        http.start();
    }

    void release(const std::string& name) {
        std::lock_guard lock(mutex);
        released.insert(name);
    }
    bool is_released(const std::string& name) {
        std::lock_guard lock(mutex);
        return released.count(name) > 0;
    }
    std::vector<std::string> get_order() {
        std::lock_guard lock(mutex);
        return gets;
    }
    QString hold(const std::string& name) const { return http.url("/hold/" + name); }
    QString file(const std::string& name) const { return http.url("/file/" + name); }

    HttpFixture http;

private:
    std::mutex mutex;
    std::set<std::string> released;
    std::vector<std::string> gets;
};

// Answers the prompts the window opens, one scripted action per prompt, and records what each
// showed. The window's prompt service hands every prompt here instead of showing it; a prompt
// without an action left is rejected.
class BoxDriver {
public:
    struct Seen {
        QString title, text;
    };
    using Action = std::function<void(QDialog*)>;

    explicit BoxDriver(PlindorApp& w) : prompts(w.prompts()) {
        prompts.answer_rest([this](QDialog& prompt) { answer(prompt); });
    }
    ~BoxDriver() { prompts.answer_rest({}); }
    BoxDriver(const BoxDriver&) = delete;
    BoxDriver& operator=(const BoxDriver&) = delete;

    void then(Action action) { actions.push_back(std::move(action)); }
    std::vector<Seen> seen;

    static Action press(QMessageBox::StandardButton button) {
        return [button](QDialog* d) { qobject_cast<QMessageBox*>(d)->button(button)->click(); };
    }
    static Action click_text(const QString& text) {
        return [text](QDialog* d) {
            for (QAbstractButton* b : qobject_cast<QMessageBox*>(d)->buttons())
                if (b->text() == text)
                    b->click();
        };
    }
    // Yes to the remove question; where it asks about unfinished downloads' bytes, keeps or
    // deletes them.
    static Action remove(bool keep_partial = false) {
        return [keep_partial](QDialog* d) {
            auto* box = qobject_cast<QMessageBox*>(d);
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                yes->click();
                return;
            }
            click_text(keep_partial ? QStringLiteral("Keep downloaded part")
                                    : QStringLiteral("Delete downloaded part"))(d);
        };
    }
    // The prompt is never shown, but takes keys and the close request as a shown one does.
    static Action escape() {
        return [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); };
    }
    static Action close_frame() {
        return [](QDialog* d) { d->close(); };
    }

private:
    void answer(QDialog& prompt) {
        if (auto* box = qobject_cast<QMessageBox*>(&prompt))
            seen.push_back({box->windowTitle(), box->text()});
        else
            seen.push_back({prompt.windowTitle(), QString()});
        if (actions.empty()) {
            prompt.reject();
            return;
        }
        Action action = actions.front();
        actions.erase(actions.begin());
        action(&prompt);
    }
    PromptService& prompts;
    std::vector<Action> actions;
};

// The window with its start-up update check and usage ping kept off the network.
struct IdleWindow {
    UpdateChecker idle_checker{QString()};
    UsagePing idle_ping{QString(), QString()};
    PlindorApp w{std::nullopt};
    IdleWindow() {
        w._update_checker = &idle_checker;
        w._usage_ping = &idle_ping;
    }
    ~IdleWindow() {
        w._update_checker = nullptr;
        w._usage_ping = nullptr;
    }
    IdleWindow(const IdleWindow&) = delete;
    IdleWindow& operator=(const IdleWindow&) = delete;
    // Shown and active, so that keys reach it.
    bool shown() {
        w.show();
        w.activateWindow();
        return QTest::qWaitForWindowActive(&w);
    }
};

// The window's own widgets, found by their object names as any user of the window would.
template <typename T> T* part_of(PlindorApp& w, const char* name) {
    T* found = w.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("the window has no %s", name);
    return found;
}
inline QTableView* table_of(PlindorApp& w) {
    return part_of<QTableView>(w, "download_table");
}
inline QLineEdit* filter_box_of(PlindorApp& w) {
    return part_of<QLineEdit>(w, "filter_box");
}
inline QLabel* empty_hint_of(PlindorApp& w) {
    return part_of<QLabel>(w, "empty_hint");
}
inline QLabel* status_line_of(PlindorApp& w) {
    return part_of<QLabel>(w, "status_line");
}
inline QTimer* refresh_timer_of(PlindorApp& w) {
    return part_of<QTimer>(w, "progress_timer");
}
inline QSystemTrayIcon* tray_of(PlindorApp& w) {
    return part_of<QSystemTrayIcon>(w, "tray_icon");
}

inline QString status_of(PlindorApp& w, int row) {
    return record_text(w.download_list().at(row).record, "status");
}
inline QString cell(PlindorApp& w, int row, int column) {
    return w.table_model().index(row, column).data().toString();
}
inline ProgressBarState bar(PlindorApp& w, int row) {
    return w.table_model().index(row, COL_PROGRESS).data(ProgressRole).value<ProgressBarState>();
}
inline DownloadJob* job_at(PlindorApp& w, int row) {
    return w.download_list().at(row).job;
}
// The rows of the running downloads, in start order, and of the queued ones, oldest first.
inline std::vector<int> active_rows(PlindorApp& w) {
    std::vector<int> rows;
    for (DownloadId id : w.download_list().active())
        rows.push_back(w.download_list().row_of(id));
    return rows;
}
inline std::vector<int> queued_rows(PlindorApp& w) {
    std::vector<int> rows;
    for (DownloadId id : w.download_list().queue())
        rows.push_back(w.download_list().row_of(id));
    return rows;
}

// Ends every job the window started, so nothing runs past the test.
inline void stop_workers(PlindorApp& w, HoldServer* server = nullptr) {
    if (server)
        server->http.stop();
    for (DownloadJob* job : w.download_manager().jobs()) {
        job->cancel();
        job->wait(10000);
    }
}
