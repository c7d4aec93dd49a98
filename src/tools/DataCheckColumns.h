#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

class TDataSource;

// The columns a data check grid shows of its data source, in the grid's order,
// each a field with its title. A column without a field stays empty. Column
// positions are those of the grid, so a click reports the position the
// operator saw.
class DataCheckColumns final : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct Column
    {
        QString field;
        QString title;
    };

    DataCheckColumns(TDataSource &source, QList<Column> columns, QObject *parent = nullptr);

    const QList<Column> &columns() const { return m_columns; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    TDataSource &m_source;
    QList<Column> m_columns;
};
