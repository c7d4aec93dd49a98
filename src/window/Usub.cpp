/*
 * Shows the lap records of DStag_rec through a proxy that keeps five named columns and retitles
 * them. It also offers a refresh button and a context-menu action that sends a finish signal. The
 * refresh reopens Qtag_rec in the background, and each model reset puts the grid's cursor on the
 * first row and widens the window if the fitted columns need it. The action reads zek, term and
 * time of the current row from the source model, mapping the proxy row back first, and hands them
 * to FinSender.
 */
#include "window/Usub.h"

#include "database/TDM1.h"
#include "output/FinSender.h"
#include "core/HandlerBoundary.h"

#include <QAction>
#include <QHeaderView>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// field is matched against the source header without regard to case; title is what the grid's
// header shows instead.
struct GridColumn
{
    QString field;
    QString title;
};

const GridColumn gridColumns[] = {
    {QStringLiteral("zek"), QStringLiteral("zek")},
    {QStringLiteral("term"), QStringLiteral("term")},
    {QStringLiteral("time"), QStringLiteral("time")},
    {QStringLiteral("count"), QStringLiteral("cnt")},
    {QStringLiteral("use_cross"), QStringLiteral("use")},
};

// Linear search; nullptr when the field is none of the table's, which filterAcceptsColumn uses to
// drop that column.
const GridColumn *gridColumnOf(const QString &field)
{
    for (const GridColumn &column : gridColumns)
        if (field.compare(column.field, Qt::CaseInsensitive) == 0)
            return &column;
    return nullptr;
}

// The lap records' columns that the grid shows, under their titles. Qtag_rec
// selects every column of tag_rec, and they arrive in the grid's order.
class RecordColumns final : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Only horizontal display headers are renamed, so "count" shows as "cnt" and "use_cross"
        // as "use"; other roles pass through from the source.
        const QVariant field = QSortFilterProxyModel::headerData(section, orientation, role);
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
            if (const GridColumn *column = gridColumnOf(field.toString()))
                return column->title;
        }
        return field;
    }

protected:
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &) const override
    {
        // The decision rests on the source header text, so a column whose header matches no field
        // never reaches the grid.
        return gridColumnOf(sourceModel()->headerData(sourceColumn, Qt::Horizontal).toString()) != nullptr;
    }
};

} // namespace

TFsub::TFsub(TDM1 &dm, FinSender &sender, DialogService &dialogs, QWidget *owner)
    : QWidget(owner, Qt::Window),
      m_dm(dm),
      m_sender(sender),
      m_dialogs(dialogs),
      m_columns(new RecordColumns(this)),
      m_DBGrid1(new QTableView(this)),
      m_CuteButton1(new QPushButton(QStringLiteral("更新"), this)),
      m_FIN1(new QAction(QStringLiteral("FIN信号送信"), this))
{
    setObjectName(QStringLiteral("Fsub"));
    setWindowTitle(QStringLiteral("補助処理"));

    // Grid indexes are proxy indexes and must be mapped back before reading DStag_rec.
    m_columns->setSourceModel(&m_dm.DStag_rec);
    m_DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    m_DBGrid1->setModel(m_columns);
    m_DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    m_DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_DBGrid1->verticalHeader()->hide();
    // Bib, term, time and count are read whole, never cut off.
    m_DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_CuteButton1->setObjectName(QStringLiteral("CuteButton1"));
    m_FIN1->setObjectName(QStringLiteral("FIN1"));
    // ActionsContextMenu puts FIN1 in the grid's right-click menu.
    m_DBGrid1->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_DBGrid1->addAction(m_FIN1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_DBGrid1);
    layout->addWidget(m_CuteButton1);
    resize(295, 558);

    // Like the statement's cursor, the grid's cursor stands on the first record
    // whenever the records are read.
    const auto toFirstRecord = [this] {
        if (m_columns->rowCount() > 0)
            m_DBGrid1->setCurrentIndex(m_columns->index(0, 0));
        // The window widens when the fitted columns need more than it has.
        const int needed = m_DBGrid1->horizontalHeader()->length() + m_DBGrid1->verticalScrollBar()->sizeHint().width()
                           + 2 * m_DBGrid1->frameWidth() + this->layout()->contentsMargins().left()
                           + this->layout()->contentsMargins().right();
        // With a 250-pixel header, a 17-pixel scroll bar, 1-pixel frames and 9-pixel margins,
        // needed is 250+17+2+18 = 287, under the starting 295, so nothing changes. The window only
        // widens here.
        if (width() < needed)
            resize(needed, height());
    };
    connect(m_columns, &QAbstractItemModel::modelReset, this, toFirstRecord);
    // Run once now as well, for records that are already loaded.
    toFirstRecord();

    connect(m_CuteButton1, &QPushButton::clicked, this, &TFsub::CuteButton1Click);
    connect(m_FIN1, &QAction::triggered, this, &TFsub::FIN1Click);
}

void TFsub::CuteButton1Click()
{
    // Read in the background; the records shown stay until the new ones are there.
    m_dm.Qtag_rec.openInBackground([this](const QString &error) {
        // An empty error means the read succeeded and nothing is shown.
        if (!error.isEmpty())
            m_dialogs.error(error);
    });
}

QString TFsub::currentField(const QString &column) const
{
    // mapToSource turns the grid's current row into the source row; the value is then read from
    // DStag_rec's column for that name, not from the proxy.
    const int row = m_columns->mapToSource(m_DBGrid1->currentIndex()).row();
    return m_dm.DStag_rec.index(row, m_dm.DStag_rec.columnOf(column)).data().toString();
}

void TFsub::FIN1Click()
{
    // Without a current record nothing is sent and no dialog appears.
    if (!m_DBGrid1->currentIndex().isValid())
        return;
    // The three fields are read as text when the action runs and passed in the order zek, term,
    // time.
    runHandler(m_dialogs, [this] {
        m_sender.FIN1Click(currentField(QStringLiteral("zek")), currentField(QStringLiteral("term")),
                           currentField(QStringLiteral("time")));
    });
}
