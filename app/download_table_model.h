#pragma once
#include "app/progress_bar_state.h"

#include <QAbstractTableModel>

class DownloadList;

// The table's columns, in their order.
enum Column {
    COL_ACTIONS = 0,
    COL_FILENAME,
    COL_SIZE,
    COL_STATUS,
    COL_PROGRESS,
    COL_SPEED,
    COL_TIMELEFT,
    COL_DURATION,
    COL_DATE,
    COLUMN_COUNT
};

// Data the delegates draw from, besides the display, background and foreground roles.
enum DownloadRole {
    StatusRole = Qt::UserRole + 1, // the Download status key the row shows ("Completed" when absent)
    ProgressRole,                  // a ProgressBarState
    PausedRole,                    // the pause icon shows "play": the status is exactly "Paused"
    IdRole,                        // the download's id
};

// The download list as a table: one row per entry, newest on top; it follows the list's change
// signals, so only the rows that changed are repainted.
class DownloadTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DownloadTableModel(DownloadList& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The initial width of a column; 0 for the file name, which takes the remaining width.
    static int column_width(int column);
    // The date cell of an ISO 8601 text: "Today 14:03", "Yesterday 23:59", "05 Mar 09:41" or "N/A".
    static QString date_text(const QString& iso);

    // Every row, or one, read afresh from the list.
    void refresh_all();
    void refresh_row(int row);

private:
    void on_changed(int row, int what);

    DownloadList& _list;
};
