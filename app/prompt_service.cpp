#include "app/prompt_service.h"

#include "theme/icons.h"

#include <QDialog>

void PromptService::dress_buttons(QDialog& prompt) const {
    dress_dialog_buttons(prompt, _dark_icons);
}

int PromptService::exec(QDialog& prompt) {
    ++_open;
    dress_buttons(prompt);
    Answer answer;
    if (!_next.empty()) {
        answer = std::move(_next.front());
        _next.pop_front();
    } else {
        answer = _rest;
    }
    int result = 0;
    if (answer) {
        prompt.setResult(QDialog::Rejected);
        answer(prompt);
        result = prompt.result();
    } else {
        result = prompt.exec(); // nested loop: events, timers and hand-offs go on meanwhile
    }
    --_open;
    return result;
}

void PromptService::inform(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                           const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    exec(box);
}

bool PromptService::confirm(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    exec(box);
    return box.clickedButton() == box.button(QMessageBox::Yes);
}
