// The prompt service on its own: a prompt without an answer really runs modally (the dialog here
// ends itself once shown), and answers are taken in order, each before it runs.
#include "app/prompt_service.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {

// Closes itself with a result code as soon as it is on screen, as a user would.
class SelfClosing : public QDialog {
public:
    explicit SelfClosing(int code, std::function<void()> while_open = {})
        : _code(code), _while_open(std::move(while_open)) {}
    bool shown = false;

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        shown = true;
        QTimer::singleShot(0, this, [this] {
            if (_while_open)
                _while_open();
            done(_code);
        });
    }

private:
    int _code;
    std::function<void()> _while_open;
};

} // namespace

class TestPromptService : public QObject {
    Q_OBJECT
private slots:
    void unanswered_prompt_runs_modally();
    void answers_in_order();
};

void TestPromptService::unanswered_prompt_runs_modally() {
    PromptService prompts;
    int open_inside = 0;
    bool timers_ran = false;
    QTimer::singleShot(0, [&] { timers_ran = true; });
    SelfClosing dialog(7, [&] { open_inside = prompts.open_count(); });
    QCOMPARE(prompts.exec(dialog), 7);
    QVERIFY(dialog.shown);
    QVERIFY(timers_ran); // the nested loop handled other events meanwhile
    QCOMPARE(open_inside, 1);
    QCOMPARE(prompts.open_count(), 0);
}

void TestPromptService::answers_in_order() {
    PromptService prompts;
    QStringList order;
    int nested_result = -1;
    prompts.answer_next([&](QDialog& d) {
        order << "first";
        // A prompt opened from inside an answer gets the next answer, not this one again.
        SelfClosing inner(0);
        nested_result = prompts.exec(inner);
        QVERIFY(!inner.shown);
        d.accept();
    });
    prompts.answer_next([&](QDialog& d) {
        order << "second (nested)";
        d.done(3);
    });
    prompts.answer_rest([&](QDialog& d) {
        order << "rest";
        d.reject();
    });
    SelfClosing outer(0);
    QCOMPARE(prompts.exec(outer), int(QDialog::Accepted));
    QVERIFY(!outer.shown);
    QCOMPARE(nested_result, 3);
    QCOMPARE(prompts.exec(outer), int(QDialog::Rejected));
    QCOMPARE(order, (QStringList{"first", "second (nested)", "rest"}));

    // The plain boxes read the button that was pressed; any other way out is no.
    prompts.answer_next(
        [](QDialog& d) { qobject_cast<QMessageBox*>(&d)->button(QMessageBox::Yes)->click(); });
    QVERIFY(prompts.confirm(nullptr, "t", "q"));
    prompts.answer_next([](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); });
    QVERIFY(!prompts.confirm(nullptr, "t", "q"));
    prompts.answer_next([](QDialog& d) { d.close(); });
    QVERIFY(!prompts.confirm(nullptr, "t", "q"));
}

QTEST_MAIN(TestPromptService)
#include "tst_prompt_service.moc"
