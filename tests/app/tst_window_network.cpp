// The window's proxies and logins, as a user works them: the Settings' Network page filled in by
// keyboard-reachable fields (the password goes to the credential store, never to settings.json,
// and the page says when no store keeps it), a wrong proxy password read on the row, the row
// menu's "Connection..." that takes one download past the proxy, and the login box a 401 opens.
#include "app/download_filter_model.h"
#include "support/login_fixture.h"
#include "support/proxy_fixture.h"
#include "translations/translations.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>

namespace {

// Fills a line edit as typing does, ending the edit as leaving the field does.
void type_into(QWidget* root, const char* name, const QString& text) {
    auto* edit = root->findChild<QLineEdit*>(QString::fromLatin1(name));
    QVERIFY2(edit, name);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    emit edit->editingFinished();
}

void choose(QWidget* root, const char* name, const QVariant& data) {
    auto* combo = root->findChild<QComboBox*>(QString::fromLatin1(name));
    QVERIFY2(combo, name);
    combo->setCurrentIndex(combo->findData(data));
}

QString file_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class WindowNetworkTest : public QObject {
    Q_OBJECT
    std::unique_ptr<HttpProxyFixture> proxy;
    std::unique_ptr<LoginFixture> login_server;

    // The Network page set to the fixture proxy with this password, through the dialog's fields.
    void set_network_page(PlindorApp& w, BoxDriver& boxes, const QString& password, QString* notice) {
        boxes.then([&, password, notice](QDialog* d) {
            auto* mode = d->findChild<QComboBox*>("proxy_mode_combo");
            QVERIFY(mode);
            QVERIFY(!d->findChild<QLineEdit*>("proxy_host_edit")->isEnabled());
            choose(d, "proxy_mode_combo", int(ConnectionChoice::Mode::Manual));
            QVERIFY(d->findChild<QLineEdit*>("proxy_host_edit")->isEnabled());
            // Every field has a name for screen readers and a label that moves the focus to it.
            for (const char* name : {"proxy_host_edit", "proxy_user_edit", "proxy_password_edit"}) {
                QWidget* field = d->findChild<QWidget*>(name);
                QVERIFY2(!field->accessibleName().isEmpty(), name);
                bool has_buddy = false;
                for (QLabel* l : d->findChildren<QLabel*>())
                    has_buddy = has_buddy || l->buddy() == field;
                QVERIFY2(has_buddy, name);
            }
            type_into(d, "proxy_host_edit", "127.0.0.1");
            d->findChild<QSpinBox*>("proxy_port_spin")->setValue(proxy->port());
            type_into(d, "proxy_user_edit", "ann");
            type_into(d, "proxy_password_edit", password);
            if (notice)
                *notice = d->findChild<QLabel*>("proxy_notice_label")->text();
            d->reject();
        });
        w.open_settings_dialog();
    }

private slots:
    void initTestCase() {
        proxy = std::make_unique<HttpProxyFixture>();
        proxy->require_login("ann", "proxy-pw");
        login_server = std::make_unique<LoginFixture>("ann", "s3cret", std::string(5000, 'q'));
    }

    // The Network page's proxy carries a download; with a wrong password the row says so, and no
    // password is in any file of the data folder.
    void network_page_and_the_row_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("detail");
        QTest::newRow("right password") << "proxy-pw"
                                        << "";
        QTest::newRow("wrong password") << "wrong-pw"
                                        << "The proxy 127.0.0.1 refused the user name or password";
    }
    void network_page_and_the_row() {
        QFETCH(QString, password);
        QFETCH(QString, detail);
        TempHome home;
        HoldServer server;
        PlindorApp w(std::nullopt);
        BoxDriver boxes(w);
        QString notice;
        proxy->clear();
        set_network_page(w, boxes, password, &notice);
        QCOMPARE(setting_text(w.settings, "proxy_mode"), QString("manual"));
        QCOMPARE(setting_int(w.settings, "proxy_port", 0), proxy->port());
        // No Secret Service runs here: the password stays for this run, and the page says so.
        QCOMPARE(notice, _t("settings_proxy_no_store"));
        w.add_download_to_queue(server.file("f.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(status_of(w, 0) == "Completed" || status_of(w, 0) == "Error", 20000);
        QCOMPARE(w.table_model().index(0, COL_FILENAME).data(DetailRole).toString(), detail);
        QVERIFY(!proxy->passed().empty());
        stop_workers(w, &server);
        w.handle_settings_changed(); // saves settings.json
        const QString data = home.dir.path() + "/appdata/Plindor";
        QVERIFY(QFile::exists(data + "/settings.json"));
        for (const QString& name : QDir(data).entryList(QDir::Files))
            QVERIFY2(!file_text(data + "/" + name).contains(password), qPrintable(name));
    }

    // One download's own connection ("No proxy") takes it past the Network page's proxy, from its
    // next start; the other goes through the proxy.
    void connection_for_one_download() {
        TempHome home;
        HoldServer server;
        PlindorApp w(std::nullopt);
        BoxDriver boxes(w);
        set_network_page(w, boxes, "proxy-pw", nullptr);
        proxy->clear();
        w.settings["concurrent_downloads"] = 1;
        w.add_download_to_queue(server.hold("first"));
        w.add_download_to_queue(server.file("own.bin")); // queued behind the first
        QCOMPARE(status_of(w, 0), QString("Queued"));
        boxes.then([](QDialog* d) {
            QCOMPARE(d->objectName(), QString("connection_dialog"));
            choose(d, "proxy_mode_combo", int(ConnectionChoice::Mode::None));
            d->accept();
        });
        std::unique_ptr<QMenu> menu = w.row_menu(w.view_model().index(0, COL_FILENAME));
        QAction* connection = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == "Connection...")
                connection = a;
        QVERIFY(connection && connection->isEnabled());
        connection->trigger();
        QCOMPARE(w.download_list().at(0).transfer.connection->mode, ConnectionChoice::Mode::None);
        server.release("first");
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 1), QString("Completed"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QString("Completed"), 20000);
        bool first_proxied = false;
        for (const auto& p : proxy->passed()) {
            QVERIFY2(p.target.find("own.bin") == std::string::npos, p.target.c_str());
            first_proxied =
                first_proxied || (!p.refused && p.target.find("/hold/first") != std::string::npos);
        }
        QVERIFY(first_proxied);
        stop_workers(w, &server);
    }

    // A 401 opens the login box once; "remember for this site" spares the next download of the
    // site the box; a download the browser handed over with its session is never asked.
    void login_box() {
        TempHome home;
        PlindorApp w(std::nullopt);
        BoxDriver boxes(w);
        boxes.then([](QDialog* d) {
            QCOMPARE(d->objectName(), QString("login_dialog"));
            type_into(d, "login_user_edit", "ann");
            type_into(d, "login_password_edit", "s3cret");
            d->findChild<QCheckBox*>("login_remember_check")->setChecked(true);
            d->accept();
        });
        w.add_download_to_queue(QString::fromStdString(login_server->url("/digest/one.bin")));
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QString("Completed"), 20000);
        QCOMPARE(boxes.seen.size(), std::size_t(1));
        QCOMPARE(boxes.seen[0].title, _t("dlg_login_title"));
        w.add_download_to_queue(QString::fromStdString(login_server->url("/basic/two.bin")));
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QString("Completed"), 20000);
        QCOMPARE(boxes.seen.size(), std::size_t(1));

        // The browser's download of the same site: neither the remembered login nor a box, and the
        // refusal stands on the row.
        BrowserSession session;
        session.headers = {{"Cookie", "k=v"}};
        w.handle_new_url(QString::fromStdString(login_server->url("/digest/three.bin")), session);
        QTRY_COMPARE_WITH_TIMEOUT(status_of(w, 0), QString("Error"), 20000);
        QCOMPARE(boxes.seen.size(), std::size_t(1));
        stop_workers(w);
    }
};

QTEST_MAIN(WindowNetworkTest)
#include "tst_window_network.moc"
