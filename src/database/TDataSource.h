#pragma once

#include <QAbstractTableModel>

class TQuery;

// Feeds a grid from a statement object: every column of the open statement,
// reset whenever the statement is opened or closed. Windows pick and title the
// columns they show.
class TDataSource final : public QAbstractTableModel
{
    Q_OBJECT

public:
    TDataSource(const QString &name, TQuery &query, QObject *parent = nullptr);

    TQuery &query() const { return m_query; }
    int columnOf(const QString &name) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // A statement read by pages gives its next page as the grid scrolls to it.
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

private:
    TQuery &m_query;
};
