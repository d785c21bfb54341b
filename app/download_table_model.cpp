#include "app/download_table_model.h"

#include "app/status_table.h"
#include "downloads/download_list.h"
#include "downloads/download_record.h"
#include "translations/locale_format.h"
#include "translations/translations.h"

#include <QBrush>
#include <QDateTime>
#include <limits>

namespace {

struct ColumnInfo {
    const char* header_key;
    const char* id; // how the settings name it
    int floor;      // what its drawing needs whatever the texts: the four icons, a readable bar
};
constexpr ColumnInfo COLUMNS[COLUMN_COUNT] = {
    {"col_actions", "actions", 143},  {"col_filename", "name", 0},       {"col_size", "size", 0},
    {"col_status", "status", 0},      {"col_progress", "progress", 84},  {"col_speed", "speed", 0},
    {"col_timeleft", "time_left", 0}, {"col_duration", "time_taken", 0}, {"col_date", "date", 0},
};

// The status key a row shows: the record's, or "Completed" for a record without one.
QString shown_status(const DownloadRecord& record) {
    return record_text(record, "status", status_text(DownloadStatus::Completed));
}

bool is_finished(const DownloadRecord& record) {
    return status_from_key(shown_status(record)) == DownloadStatus::Completed;
}

// Running rows show the bytes done of the total; finished rows their file's size; rows that never
// got a size show none.
QString size_cell(const DownloadEntry& entry) {
    const QString code = current_language();
    if (!is_finished(entry.record) && (entry.progress.done > 0 || entry.progress.total > 0))
        return size_progress_text(entry.progress.done, entry.progress.total, code);
    const std::int64_t size = record_size(entry.record);
    if (is_finished(entry.record) || size > 0)
        return size_text(size, code);
    return QStringLiteral("--");
}

QString duration_cell(const DownloadRecord& record) {
    const QString text = record_text(record, "duration", QStringLiteral("--"));
    const std::optional<double> seconds = record_duration_seconds(text);
    return seconds ? duration_text(*seconds, current_language()) : text;
}

// Sorted by status: what runs first, what is done last.
int status_order(const QString& key) {
    switch (status_from_key(key).value_or(DownloadStatus::Completed)) {
    case DownloadStatus::Downloading:
        return 0;
    case DownloadStatus::Waiting:
        return 1;
    case DownloadStatus::Queued:
        return 2;
    case DownloadStatus::Paused:
        return 3;
    case DownloadStatus::Error:
        return 4;
    case DownloadStatus::Completed:
        break;
    }
    return status_from_key(key) ? 5 : 6;
}

} // namespace

DownloadTableModel::DownloadTableModel(DownloadList& list, QObject* parent)
    : QAbstractTableModel(parent), _list(list) {
    // The list announces every change on the GUI thread, before and after it happens.
    connect(&list, &DownloadList::about_to_reset, this, [this] { beginResetModel(); });
    connect(&list, &DownloadList::reset_done, this, [this] { endResetModel(); });
    connect(&list, &DownloadList::about_to_add, this,
            [this](int count) { beginInsertRows({}, 0, count - 1); });
    connect(&list, &DownloadList::added, this, [this] { endInsertRows(); });
    connect(&list, &DownloadList::about_to_remove, this,
            [this](int first, int last) { beginRemoveRows({}, first, last); });
    connect(&list, &DownloadList::removed, this, [this] { endRemoveRows(); });
    connect(&list, &DownloadList::changed, this,
            [this](int row, DownloadList::Change what) { on_changed(row, int(what)); });
}

void DownloadTableModel::on_changed(int row, int what) {
    // Progress touches only the size, bar, speed and time-left cells (and, when what the download
    // is doing changed, its name's second line and badge); a status or record change recolours
    // the whole row.
    if (DownloadList::Change(what) == DownloadList::Change::Activity) {
        emit dataChanged(index(row, COL_FILENAME), index(row, COL_TIMELEFT));
    } else if (DownloadList::Change(what) == DownloadList::Change::Progress) {
        // Two ranges, so the status badge between them is not repainted on every tick.
        emit dataChanged(index(row, COL_SIZE), index(row, COL_SIZE));
        emit dataChanged(index(row, COL_PROGRESS), index(row, COL_TIMELEFT));
    } else
        refresh_row(row);
}

QString DownloadTableModel::date_text(const QString& iso) {
    return ::date_text(iso, QDateTime::currentDateTime(), current_language());
}

int DownloadTableModel::row_actions(const DownloadEntry& entry) {
    const std::optional<DownloadStatus> status = status_from_key(shown_status(entry.record));
    const bool running = entry.job && entry.job->is_running();
    int actions = 0;
    if (running && entry.job->resumable() &&
        (status == DownloadStatus::Downloading || status == DownloadStatus::Paused))
        actions |= CanPause;
    // A row paused in an earlier run (or held paused once its job ended) resumes through the queue.
    if (!running && status == DownloadStatus::Paused)
        actions |= CanPause;
    if (!running && status != DownloadStatus::Queued)
        actions |= CanRetry;
    if (status == DownloadStatus::Completed) {
        actions |= RetryAsks;
        if (!record_text(entry.record, "filepath").isEmpty())
            actions |= CanOpen;
    }
    return actions;
}

namespace {

bool moves_data(const DownloadEntry& entry) {
    return entry.status == DownloadStatus::Waiting || entry.status == DownloadStatus::Downloading;
}

} // namespace

QString DownloadTableModel::activity_label(const DownloadEntry& entry) {
    if (!moves_data(entry))
        return {};
    switch (entry.progress.phase) {
    case JobPhase::Connecting:
        return _t(QStringLiteral("status_connecting"));
    case JobPhase::Asking:
        return _t(QStringLiteral("status_asking"));
    case JobPhase::Retrying:
        return _t(QStringLiteral("status_retrying"));
    case JobPhase::Transferring:
        break;
    }
    return {};
}

QString DownloadTableModel::activity_detail(const DownloadEntry& entry) {
    const ProgressState& p = entry.progress;
    if (!moves_data(entry) || p.phase_seconds < 0)
        return {};
    const QString time = duration_text(p.phase_seconds, current_language());
    if (p.phase == JobPhase::Connecting)
        return _t(QStringLiteral("detail_connecting"), {{QStringLiteral("time"), time}});
    if (p.phase == JobPhase::Retrying)
        return _t(QStringLiteral("detail_retrying"), {{QStringLiteral("time"), time},
                                                      {QStringLiteral("n"), p.attempt},
                                                      {QStringLiteral("tries"), p.tries}});
    return {};
}

QStringList DownloadTableModel::activity_labels() {
    return {_t(QStringLiteral("status_connecting")), _t(QStringLiteral("status_asking")),
            _t(QStringLiteral("status_retrying"))};
}

QString DownloadTableModel::accessible_text(const QModelIndex& index, const DownloadEntry& entry) const {
    // What assistive tools read: the cell's text, in the user's language where the cell itself
    // draws a picture (the badge, the bar, the icons).
    const QString status = shown_status(entry.record);
    switch (index.column()) {
    case COL_ACTIONS: {
        const int actions = row_actions(entry);
        QStringList names;
        if (actions & CanPause)
            names << _t(status_from_key(status) == DownloadStatus::Paused ? QStringLiteral("menu_resume")
                                                                          : QStringLiteral("menu_pause"));
        names << _t(QStringLiteral("menu_open_folder"));
        if (actions & CanRetry)
            names << _t(QStringLiteral("menu_retry"));
        names << _t(QStringLiteral("menu_remove"));
        return names.join(QStringLiteral(", "));
    }
    case COL_STATUS: {
        // As the badge reads: what a running download does while no data flows, or its status.
        const QString activity = activity_label(entry);
        return activity.isEmpty() ? status_label(status) : activity;
    }
    case COL_PROGRESS: {
        const std::optional<DownloadStatus> s = status_from_key(status);
        const bool runs = s == DownloadStatus::Downloading || s == DownloadStatus::Waiting;
        if (entry.progress.busy && runs) // no size known: what has arrived so far
            return size_text(entry.progress.done, current_language());
        const int value = s == DownloadStatus::Completed ? 100 : entry.progress.value;
        return _t(QStringLiteral("unit_percent"),
                  {{QStringLiteral("n"), count_text(value, current_language())}});
    }
    default:
        return data(index, Qt::DisplayRole).toString();
    }
}

void DownloadTableModel::retranslate() {
    // Headers and every cell read their texts anew; the rows themselves stay (and the selection).
    emit headerDataChanged(Qt::Horizontal, 0, COLUMN_COUNT - 1);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, COLUMN_COUNT - 1));
}

void DownloadTableModel::refresh_all() {
    beginResetModel();
    endResetModel();
}

void DownloadTableModel::refresh_row(int row) {
    if (row >= 0 && row < rowCount())
        emit dataChanged(index(row, 0), index(row, COLUMN_COUNT - 1));
}

void DownloadTableModel::set_dark_theme(bool dark) {
    if (dark == _dark)
        return;
    _dark = dark;
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, COLUMN_COUNT - 1));
}

int DownloadTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_list.size());
}

int DownloadTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

int DownloadTableModel::column_floor(int column) {
    return column >= 0 && column < COLUMN_COUNT ? COLUMNS[column].floor : 0;
}

QString DownloadTableModel::column_id(int column) {
    return column >= 0 && column < COLUMN_COUNT ? QString::fromLatin1(COLUMNS[column].id) : QString();
}

int DownloadTableModel::column_of_id(const QString& id) {
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (id == QLatin1String(COLUMNS[c].id))
            return c;
    return -1;
}

Qt::ItemFlags DownloadTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant DownloadTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The tooltip repeats the header for a column narrowed until its header is cut short.
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole) &&
        section >= 0 && section < COLUMN_COUNT)
        return _t(QString::fromLatin1(COLUMNS[section].header_key));
    return QAbstractTableModel::headerData(section, orientation, role);
}

QVariant DownloadTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(_list.size()))
        return {};
    const DownloadEntry& entry = _list.at(index.row());
    const DownloadRecord& record = entry.record;
    const int column = index.column();

    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case COL_FILENAME:
            return record_text(record, "filename", QStringLiteral("N/A"));
        case COL_SIZE:
            return size_cell(entry);
        case COL_STATUS:
            return shown_status(record);
        case COL_SPEED:
            return entry.progress.speed;
        case COL_TIMELEFT:
            return entry.progress.time_left;
        case COL_DURATION:
            return duration_cell(record);
        case COL_DATE:
            return date_text(record_text(record, "date_added"));
        default:
            return QString();
        }
    case Qt::ToolTipRole: {
        // The whole name and address, the status where its badge is cut short, and for a failure
        // the reason with the technical text below it.
        QStringList lines;
        const QString activity = activity_label(entry);
        if (column == COL_FILENAME)
            lines << record_text(record, "filename") << record_text(record, "url") << activity_detail(entry);
        else if (column == COL_STATUS)
            lines << (activity.isEmpty() ? status_label(shown_status(record)) : activity)
                  << activity_detail(entry);
        else
            return {};
        if (const DownloadFailure* failure = entry.failure()) {
            lines << failure_text(*failure, current_language());
            if (failure->technical != lines.last())
                lines << failure->technical;
        }
        lines.removeAll(QString());
        return lines.join(u'\n');
    }
    case Qt::BackgroundRole:
    case Qt::ForegroundRole:
    case SelectedBackgroundRole: {
        // The row colours follow the record's own status: a record without one has none, although
        // its status cell reads "Completed". The progress column keeps the table's background.
        if (column == COL_PROGRESS || !record.contains("status"))
            return {};
        const std::optional<RowColors> colors = row_colors(shown_status(record), _dark);
        if (!colors)
            return {};
        if (role == SelectedBackgroundRole)
            return colors->selected;
        return QBrush(role == Qt::BackgroundRole ? colors->background : colors->text);
    }
    case StatusRole:
        return shown_status(record);
    case PausedRole:
        return status_from_key(shown_status(record)) == DownloadStatus::Paused;
    case ProgressRole: {
        // Only a download that runs has a moving bar; an ended or paused one stands still, and so
        // does one that waits for its next try or for the user's answer.
        const std::optional<DownloadStatus> status = status_from_key(shown_status(record));
        const bool runs = (status == DownloadStatus::Downloading || status == DownloadStatus::Waiting) &&
                          entry.progress.phase != JobPhase::Retrying &&
                          entry.progress.phase != JobPhase::Asking;
        return QVariant::fromValue(
            ProgressBarState{entry.progress.busy && runs, entry.progress.value, shown_status(record), _dark});
    }
    case IdRole:
        return QVariant::fromValue(entry.id);
    case ActionsRole:
        return row_actions(entry);
    case DetailRole:
        return entry.failure() ? failure_text(*entry.failure(), current_language()) : activity_detail(entry);
    case BadgeTextRole:
    case BadgeStatusRole: {
        const QString activity = activity_label(entry);
        if (activity.isEmpty())
            return {};
        // Nothing flows yet: the colours of a download that is starting.
        return role == BadgeTextRole ? activity : status_text(DownloadStatus::Waiting);
    }
    case UrlRole:
        return record_text(record, "url");
    case DarkThemeRole:
        return _dark;
    case Qt::AccessibleTextRole:
        return accessible_text(index, entry);
    case Qt::AccessibleDescriptionRole:
        // What the name's second line shows of a failure, and the technical text of the tooltip.
        if (column == COL_FILENAME && entry.failure())
            return failure_text(*entry.failure(), current_language());
        return {};
    case SortRole:
        switch (column) {
        case COL_ACTIONS:
            return index.row(); // the list's own order: newest first
        case COL_FILENAME:
            return record_text(record, "filename");
        case COL_SIZE:
            return qint64(entry.progress.total > 0 && !is_finished(record) ? entry.progress.total
                                                                           : record_size(record));
        case COL_STATUS:
            return status_order(shown_status(record));
        case COL_PROGRESS:
            return entry.progress.value;
        case COL_SPEED:
            return entry.progress.speed_value;
        case COL_TIMELEFT:
            return entry.progress.seconds_left < 0 ? std::numeric_limits<double>::max()
                                                   : entry.progress.seconds_left;
        case COL_DURATION:
            return record_duration_seconds(record_text(record, "duration")).value_or(-1.0);
        case COL_DATE:
            return record_text(record, "date_added");
        default:
            return {};
        }
    default:
        return {};
    }
}
