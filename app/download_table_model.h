#pragma once
#include "app/progress_bar_state.h"

#include <QAbstractTableModel>

class DownloadList;
struct DownloadEntry;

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

// Data the delegates and the window read, besides the display, tooltip, background and
// foreground roles.
enum DownloadRole {
    StatusRole = Qt::UserRole + 1, // the Download status key the row shows ("Completed" when absent)
    ProgressRole,                  // a ProgressBarState
    PausedRole,                    // the pause icon shows "play": the status is exactly "Paused"
    IdRole,                        // the download's id
    ActionsRole,                   // RowActions: which row actions make sense now
    DetailRole,                    // the readable reason of a failed download, empty otherwise
    SortRole,                      // what the column sorts by (a number where the text holds one)
    UrlRole,                       // the record's URL
    SelectedBackgroundRole,        // the row's fill while selected
    DarkThemeRole,                 // true while the dark theme's colours and icons apply
    // Only while a running download moves no data ("Connecting...", "Waiting for you", "Retrying"):
    BadgeTextRole,   // what its badge says instead of the status
    BadgeStatusRole, // the status whose colours that badge wears
};

// Row actions that make sense for a download in its present state.
enum RowAction : int {
    CanPause = 1 << 0,  // a running file download: pause or resume
    CanRetry = 1 << 1,  // nothing runs or waits for it
    RetryAsks = 1 << 2, // it is complete: a retry downloads it again, after a question
    CanOpen = 1 << 3,   // complete with a file path
};

// The download list as a table: one row per entry, newest on top; it follows the list's change
// signals, so only the rows that changed are repainted. Texts are in the chosen language; colours
// follow the theme.
class DownloadTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DownloadTableModel(DownloadList& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The narrowest a column may be whatever its texts say (its icons, its bar); 0 for most.
    static int column_floor(int column);
    // A column's name in the settings ("size", "time_left"), and back; -1 for an unknown name.
    static QString column_id(int column);
    static int column_of_id(const QString& id);
    // The date cell of an ISO 8601 text in the chosen language: "Today 14:03", "05 Mar 09:41", "N/A".
    static QString date_text(const QString& iso);
    // What the actions of a download allow now (RowAction flags).
    static int row_actions(const DownloadEntry& entry);
    // The badge of a running download that moves no data, and the line under its name that tells
    // how long it has waited or when it tries again; empty otherwise.
    static QString activity_label(const DownloadEntry& entry);
    static QString activity_detail(const DownloadEntry& entry);
    // Every badge text a running download's activity can show, for fitting the column.
    static QStringList activity_labels();

    // Every row, or one, read afresh from the list.
    void refresh_all();
    void refresh_row(int row);

    // After a change of language: headers and cells in the new one.
    void retranslate();

    // The dark theme's row colours, badges, bars and icons; every row is repainted.
    void set_dark_theme(bool dark);
    bool dark_theme() const { return _dark; }

private:
    void on_changed(int row, int what);
    QString accessible_text(const QModelIndex& index, const DownloadEntry& entry) const;

    DownloadList& _list;
    bool _dark = false;
};
