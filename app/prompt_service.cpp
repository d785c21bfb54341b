#include "app/prompt_service.h"

#include "theme/icons.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>

void PromptService::dress_buttons(QDialog& prompt) const {
    const auto icon = [this](const char* name) { return qlr_icon(QString::fromLatin1(name), _dark_icons); };
    for (QAbstractButton* button : prompt.findChildren<QAbstractButton*>()) {
        if (const QVariant name = button->property("icon_name"); name.isValid()) {
            button->setIcon(icon(name.toString().toLatin1().constData()));
            continue;
        }
        auto* box = qobject_cast<QDialogButtonBox*>(button->parentWidget());
        if (!box)
            continue;
        switch (box->buttonRole(button)) {
        case QDialogButtonBox::AcceptRole:
        case QDialogButtonBox::YesRole:
        case QDialogButtonBox::ApplyRole:
            button->setIcon(icon("accept"));
            break;
        case QDialogButtonBox::RejectRole:
        case QDialogButtonBox::NoRole:
            button->setIcon(icon("reject"));
            break;
        case QDialogButtonBox::DestructiveRole:
            button->setIcon(icon("delete"));
            break;
        default:
            break; // no drawn icon says it better than its text
        }
    }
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
