#pragma once
#include <QMetaType>
#include <QString>

// What the progress column draws for one row; the table paints it, no widget per row.
struct ProgressBarState {
    bool busy = false; // range 0 to 0: no size known yet, and the download runs
    int value = 0;     // percent, 0 to 100 (100 only once completed)
    QString status;    // chooses the colours
    bool dark = false; // the dark theme's colours
};
Q_DECLARE_METATYPE(ProgressBarState)
