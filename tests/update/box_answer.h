#pragma once
// Answers the message boxes the window opens, from inside their own event loops.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

struct BoxSeen {
    QString title, text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Waits for the next message box, notes what it shows and presses the button with that text
// (rejects it when there is none), then runs `then`. Runs inside the box's own event loop.
inline void answer_next_box(BoxSeen& seen, const QString& press, std::function<void()> then = {},
                            int remaining_ms = 10000) {
    QTimer::singleShot(10, qApp, [&seen, press, then, remaining_ms] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (remaining_ms > 0)
                answer_next_box(seen, press, then, remaining_ms - 10);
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
