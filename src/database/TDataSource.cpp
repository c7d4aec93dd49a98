/*
 * Adapts a TQuery's held rows to a Qt table model for grids. The constructor ties the statement's
 * signals to model resets and row insertions, and the read methods answer straight from the
 * statement's rows and column names without copying them. Paging is passed through only at the top
 * level, so the statement asks its background reader for the next page as a view scrolls.
 */
#include "database/TDataSource.h"

#include "database/TQuery.h"

TDataSource::TDataSource(const QString &name, TQuery &query, QObject *parent)
    : QAbstractTableModel(parent), m_query(query)
{
    setObjectName(name);
    // The statement has already replaced its rows when it signals, so a full
    // reset is the honest notification.
    auto reset = [this] {
        beginResetModel();
        endResetModel();
    };
    connect(&m_query, &TQuery::opened, this, reset);
    connect(&m_query, &TQuery::closed, this, reset);
    // Insertion is bracketed by the statement's own signals, sent before and after it appends. For
    // example, with 50 rows held and a page of 50 arriving, this announces rows 50 to 99.
    connect(&m_query, &TQuery::rowsAboutToBeAppended, this,
            [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(&m_query, &TQuery::rowsAppended, this, &TDataSource::endInsertRows);
}

bool TDataSource::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_query.canFetchMore();
}

void TDataSource::fetchMore(const QModelIndex &parent)
{
    if (!parent.isValid())
        m_query.fetchMore();
}

// Case is ignored and the first matching column wins; -1 when the open statement has no such
// column.
int TDataSource::columnOf(const QString &name) const
{
    const QStringList &columns = m_query.columnNames();
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int TDataSource::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_query.rowCount();
}

int TDataSource::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_query.columnNames().size();
}

QVariant TDataSource::data(const QModelIndex &index, int role) const
{
    // Other roles get nothing; NULL shows as an empty string and every other value as its text.
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const QVariant v = m_query.value(index.row(), index.column());
    return v.isNull() ? QVariant(QString()) : QVariant(v.toString());
}

QVariant TDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return m_query.columnNames().value(section);
    // Vertical headers number rows from 1.
    return section + 1;
}
