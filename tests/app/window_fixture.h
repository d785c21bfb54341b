#pragma once
// Shared pieces of the window tests: a loopback server whose downloads the test holds and
// releases, a driver for the modal boxes the window opens, and a window in temporary folders.
#include "app/plindor_app.h"
#include "download_engine/download_worker.h"
#include "support/http_fixture.h"
#include "support/temp_home.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTableWidget>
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

// Answers the modal boxes the window opens, one scripted action per box, and records what each
// showed. Polls on a timer, which keeps running inside the boxes' nested loops.
class BoxDriver : public QObject {
public:
    struct Seen {
        QString title, text;
    };
    using Action = std::function<void(QWidget*)>;

    BoxDriver() {
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start(10);
    }
    void then(Action action) { actions.push_back(std::move(action)); }
    // Error boxes of downloads that fail by design are closed without using up an action.
    bool auto_close_errors = false;
    std::vector<Seen> seen;

    static Action press(QMessageBox::StandardButton button) {
        return [button](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            box->button(button)->click();
        };
    }
    static Action click_text(const QString& text) {
        return [text](QWidget* w) {
            for (QAbstractButton* b : qobject_cast<QMessageBox*>(w)->buttons())
                if (b->text() == text)
                    b->click();
        };
    }
    static Action escape() {
        return [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); };
    }
    static Action close_frame() {
        return [](QWidget* w) { w->close(); };
    }

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        // Boxes are often made on the stack at a reused address: mark each one itself.
        if (!modal || modal->property("qlr_test_seen").toBool() || !modal->isVisible())
            return;
        modal->setProperty("qlr_test_seen", true);
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            seen.push_back({box->windowTitle(), box->text()});
        else
            seen.push_back({modal->windowTitle(), QString()});
        if (auto_close_errors && modal->windowTitle() == QStringLiteral("Download Error")) {
            qobject_cast<QDialog*>(modal)->reject();
            return;
        }
        if (actions.empty()) {
            qobject_cast<QDialog*>(modal)->reject();
            return;
        }
        Action action = actions.front();
        actions.erase(actions.begin());
        // Acting from inside the timer slot is fine: the box's own loop handles the result.
        action(modal);
    }
    QTimer timer;
    std::vector<Action> actions;
};

inline QString status_of(PlindorApp& w, int row) {
    return QString::fromStdString(w.downloads.at(std::size_t(row)).value("status", std::string()));
}
inline QString cell(PlindorApp& w, int row, int column) {
    QTableWidgetItem* item = w.table->item(row, column);
    return item ? item->text() : QString();
}

// Ends every worker the window started, so nothing runs past the test.
inline void stop_workers(PlindorApp& w, HoldServer* server = nullptr) {
    if (server)
        server->http.stop();
    for (auto& [row, worker] : w.threads) {
        worker->cancel();
        worker->wait(10000);
    }
}
