#pragma once
// Answers the window's message boxes through its prompt service, in place of the user: nothing
// is shown and nothing waits for a modal widget.
#include "app/plindor_app.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

struct BoxSeen {
    QString title, text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// The answer for the window's next prompt, a message box: notes what it shows and presses the
// button with that text (rejects it when there is none), then runs `then`.
inline void answer_next_box(PlindorApp& window, BoxSeen& seen, const QString& press,
                            std::function<void()> then = {}) {
    window.prompts().answer_next([&seen, press, then](QDialog& prompt) {
        auto* box = qobject_cast<QMessageBox*>(&prompt);
        if (!box) {
            prompt.reject();
            return;
        }
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.format = box->textFormat();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text();
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == press)
                chosen = b;
        if (chosen)
            chosen->click();
        else
            box->reject();
        if (then)
            then();
    });
}

// Counts (and rejects) every prompt that no answer was set for.
class UnansweredPrompts {
public:
    explicit UnansweredPrompts(PlindorApp& window) : _prompts(window.prompts()) {
        _prompts.answer_rest([this](QDialog& prompt) {
            ++count;
            prompt.reject();
        });
    }
    ~UnansweredPrompts() { _prompts.answer_rest({}); }
    int count = 0;

private:
    PromptService& _prompts;
};
