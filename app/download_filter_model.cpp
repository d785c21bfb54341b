#include "app/download_filter_model.h"

#include "app/download_table_model.h"

DownloadFilterModel::DownloadFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(SortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setSortLocaleAware(true);
}

void DownloadFilterModel::set_filter_text(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == _text)
        return;
    _text = trimmed;
    invalidateRowsFilter();
}

bool DownloadFilterModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    if (_text.isEmpty())
        return true;
    const QModelIndex name = sourceModel()->index(source_row, COL_FILENAME, source_parent);
    return name.data().toString().contains(_text, Qt::CaseInsensitive) ||
           name.data(UrlRole).toString().contains(_text, Qt::CaseInsensitive);
}
