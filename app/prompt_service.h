#pragma once
#include <QMessageBox>
#include <QString>
#include <deque>
#include <functional>

class QDialog;
class QWidget;

// Every modal box and question of the window is run here. A test sets the answers instead of
// waiting for a modal widget: an answer gets the dialog, built but never shown, and acts on it
// (presses a button, fills in a field, accepts or rejects it) in place of the user.
class PromptService {
public:
    using Answer = std::function<void(QDialog& prompt)>;

    // Runs the dialog modally, or hands it to the next answer; returns its result code.
    int exec(QDialog& prompt);

    // A box with one OK button, its text shown as plain text.
    void inform(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);
    // A Yes/No question; Yes only when Yes was pressed.
    bool confirm(QWidget* parent, const QString& title, const QString& text);

    // The answer for the next prompt; answers queue up in order. Each is taken off the queue before
    // it runs, so a prompt it opens in turn gets the following one.
    void answer_next(Answer answer) { _next.push_back(std::move(answer)); }
    // The answer for every prompt once the queue is empty; none: the prompt is shown.
    void answer_rest(Answer answer) { _rest = std::move(answer); }

    // How many prompts are open now (nested ones each count).
    int open_count() const { return _open; }

    // The buttons of every prompt carry the program's own drawn icons, in the theme's colours
    // (dress_dialog_buttons).
    void set_dark_icons(bool dark) { _dark_icons = dark; }
    void dress_buttons(QDialog& prompt) const;

private:
    bool _dark_icons = false;
    std::deque<Answer> _next;
    Answer _rest;
    int _open = 0;
};
