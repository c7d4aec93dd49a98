/*
 * Presents chosen fields of a TDataSource as a fixed list of titled columns, looking up each
 * field's source column by name on every read. It repeats the source's reset signals, so views
 * follow when the source's rows are replaced.
 */
#include "tools/DataCheckColumns.h"

#include "database/TDataSource.h"

DataCheckColumns::DataCheckColumns(TDataSource &source, QList<Column> columns, QObject *parent)
    : QAbstractTableModel(parent), m_source(source), m_columns(std::move(columns))
{
    connect(&m_source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(&m_source, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
}

int DataCheckColumns::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_source.rowCount();
}

int DataCheckColumns::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant DataCheckColumns::data(const QModelIndex &index, int role) const
{
    // Only the display and edit roles are passed on.
    if (!index.isValid() || index.column() >= m_columns.size() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const QString &field = m_columns[index.column()].field;
    // An empty field, or one the source lacks, shows as an empty string rather than no value.
    const int column = field.isEmpty() ? -1 : m_source.columnOf(field);
    if (column < 0)
        return QString();
    return m_source.data(m_source.index(index.row(), column), role);
}

QVariant DataCheckColumns::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < m_columns.size() ? QVariant(m_columns[section].title) : QVariant();
    // Vertical headers number the rows from 1.
    return section + 1;
}
