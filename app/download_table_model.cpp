#include "app/download_table_model.h"

#include "app/status_table.h"
#include "app/text_formats.h"
#include "downloads/download_list.h"
#include "prefs/translations.h"

#include <QBrush>
#include <QDateTime>

namespace {

struct ColumnSpec {
    const char* header_key;
    int width;
};
constexpr ColumnSpec COLUMNS[COLUMN_COUNT] = {
    {"col_actions", 150}, {"col_filename", 0},   {"col_size", 80},
    {"col_status", 105},  {"col_progress", 120}, {"col_speed", 85},
    {"col_timeleft", 85}, {"col_duration", 70},  {"col_date", 115},
};

// The status key a row shows: the record's, or "Completed" for a record without one.
QString shown_status(const DownloadRecord& record) {
    return record_text(record, "status", status_text(DownloadStatus::Completed));
}

} // namespace

DownloadTableModel::DownloadTableModel(DownloadList& list, QObject* parent)
    : QAbstractTableModel(parent), _list(list) {
    // The list announces every change on the GUI thread, before and after it happens.
    connect(&list, &DownloadList::about_to_reset, this, [this] { beginResetModel(); });
    connect(&list, &DownloadList::reset_done, this, [this] { endResetModel(); });
    connect(&list, &DownloadList::about_to_add, this, [this] { beginInsertRows({}, 0, 0); });
    connect(&list, &DownloadList::added, this, [this] { endInsertRows(); });
    connect(&list, &DownloadList::about_to_remove, this,
            [this](int first, int last) { beginRemoveRows({}, first, last); });
    connect(&list, &DownloadList::removed, this, [this] { endRemoveRows(); });
    connect(&list, &DownloadList::changed, this,
            [this](int row, DownloadList::Change what) { on_changed(row, int(what)); });
}

void DownloadTableModel::on_changed(int row, int what) {
    // Progress touches only its three cells; a status or record change recolours the whole row.
    if (DownloadList::Change(what) == DownloadList::Change::Progress)
        emit dataChanged(index(row, COL_PROGRESS), index(row, COL_TIMELEFT));
    else
        refresh_row(row);
}

QString DownloadTableModel::date_text(const QString& iso) {
    return format_date_cell(iso, QDateTime::currentDateTime(), _t(QStringLiteral("date_today")),
                            _t(QStringLiteral("date_yesterday")));
}

void DownloadTableModel::refresh_all() {
    beginResetModel();
    endResetModel();
}

void DownloadTableModel::refresh_row(int row) {
    if (row >= 0 && row < rowCount())
        emit dataChanged(index(row, 0), index(row, COLUMN_COUNT - 1));
}

int DownloadTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_list.size());
}

int DownloadTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

int DownloadTableModel::column_width(int column) {
    return column >= 0 && column < COLUMN_COUNT ? COLUMNS[column].width : 0;
}

Qt::ItemFlags DownloadTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant DownloadTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < COLUMN_COUNT)
        return _t(QString::fromLatin1(COLUMNS[section].header_key));
    // Rows are numbered from 1, the numbers the error box cites.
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
            return format_size_mb(record_size(record));
        case COL_STATUS:
            return shown_status(record);
        case COL_SPEED:
            return entry.progress.speed;
        case COL_TIMELEFT:
            return entry.progress.time_left;
        case COL_DURATION:
            return record_text(record, "duration", QStringLiteral("--"));
        case COL_DATE:
            return date_text(record_text(record, "date_added"));
        default:
            return QString();
        }
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        // The row colours follow the record's own status: a record without one has none, although
        // its status cell reads "Completed". The progress column keeps the table's background.
        if (column == COL_PROGRESS || !record.contains("status"))
            return {};
        const std::optional<RowColors> colors = row_colors(shown_status(record));
        if (!colors)
            return {};
        return QBrush(role == Qt::BackgroundRole ? colors->background : colors->text);
    }
    case StatusRole:
        return shown_status(record);
    case PausedRole:
        return status_from_key(shown_status(record)) == DownloadStatus::Paused;
    case ProgressRole:
        return QVariant::fromValue(
            ProgressBarState{entry.progress.busy, entry.progress.value, shown_status(record)});
    case IdRole:
        return QVariant::fromValue(entry.id);
    default:
        return {};
    }
}
