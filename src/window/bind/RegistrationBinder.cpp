#include "window/bind/RegistrationBinder.h"

#include "database/TDataSource.h"
#include "database/TQuery.h"
#include "core/HandlerBoundary.h"
#include "window/bind/Controls.h"
#include "tools/ChipListExport.h"
#include "tools/TipRegistration.h"

#include <QAbstractButton>
#include <QAction>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QProgressDialog>
#include <QTableView>
#include <QWidget>

namespace {

// The list's columns under the grid's titles: tagname is shown as "表記".
class GridTitles final : public QIdentityProxyModel
{
public:
    GridTitles(TDataSource &list, QObject *parent) : QIdentityProxyModel(parent), m_list(list)
    {
        setSourceModel(&list);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole
            && section == m_list.columnOf(QStringLiteral("tagname")))
            return QStringLiteral("表記");
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

private:
    TDataSource &m_list;
};

// Shows the grid's columns in their order and hides the others; the header
// forgets both whenever the list is read again. The first row becomes current,
// as the list's cursor does.
void arrangeColumns(QTableView &grid, const TDataSource &list)
{
    const char *const shown[] = {"id", "zek", "tagcode", "tagname"};
    QHeaderView &header = *grid.horizontalHeader();
    for (int column = 0; column < list.columnCount(); ++column)
        grid.setColumnHidden(column, true);
    int visual = 0;
    for (const char *name : shown) {
        const int column = list.columnOf(QLatin1String(name));
        if (column < 0)
            continue;
        grid.setColumnHidden(column, false);
        header.moveSection(header.visualIndex(column), visual++);
    }
    if (list.rowCount() > 0)
        grid.setCurrentIndex(grid.model()->index(0, list.columnOf(QStringLiteral("id"))));
}

QString cellText(const TDataSource &list, int row, const char *column)
{
    const int c = list.columnOf(QLatin1String(column));
    return c < 0 ? QString() : list.data(list.index(row, c)).toString();
}

} // namespace

void bindRegistrationPanel(QWidget &window, TipRegistration &registration, ChipListExport &chipList,
                           TDataSource &list, DialogService &dialogs)
{
    auto &tip = control<QAbstractButton>(window, "CkBtip");
    auto &panel = control<QWidget>(window, "Panel4");
    auto &grid = control<QTableView>(window, "DBGrid1");
    auto &deleteOne = control<QAction>(window, "N1");

    auto *titled = new GridTitles(list, &grid);
    grid.setModel(titled);
    QObject::connect(titled, &QAbstractItemModel::modelReset, &grid, [&grid, &list] { arrangeColumns(grid, list); });

    QObject::connect(&tip, &QAbstractButton::clicked, &window, [&] {
        panel.setVisible(tip.isChecked());
        runHandler(dialogs, [&] { registration.CkBtipClick(); });
    });
    QObject::connect(&deleteOne, &QAction::triggered, &window, [&] {
        // Like the list's cursor, the grid's current row is the first one unless
        // the operator chose another.
        const int row = grid.currentIndex().isValid() ? grid.currentIndex().row() : 0;
        const bool any = row < list.rowCount();
        const QString id = any ? cellText(list, row, "id") : QString();
        const QString zek = any ? cellText(list, row, "zek") : QString();
        runHandler(dialogs, [&] { registration.N1Click(id, zek); });
    });
    const auto onClick = [&](const char *name, auto handler) {
        QObject::connect(&control<QAbstractButton>(window, name), &QAbstractButton::clicked, &window,
                         [&dialogs, handler] { runHandler(dialogs, handler); });
    };
    onClick("CuteButton4", [&registration] { registration.CuteButton4Click(); });
    onClick("CuteButton5", [&chipList] { chipList.CuteButton5Click(); });
    onClick("CuteButton7", [&chipList] { chipList.CuteButton7Click(); });

    // A long list's export shows how far it is; a short one is done before
    // the bar would show.
    auto *bar = new QProgressDialog(&window);
    bar->setObjectName(QStringLiteral("ExportProgress"));
    bar->setLabelText(QStringLiteral("チップリストを書き出しています。"));
    bar->setCancelButton(nullptr);
    bar->setMinimumDuration(500);
    bar->setAutoReset(false);
    bar->reset();
    // One export at a time: its buttons wait until it ends.
    auto &text = control<QAbstractButton>(window, "CuteButton5");
    auto &book = control<QAbstractButton>(window, "CuteButton7");
    QObject::connect(&chipList, &ChipListExport::progress, bar, [bar, &text, &book](int rows, int total) {
        text.setEnabled(false);
        book.setEnabled(false);
        bar->setMaximum(total); // 0: a busy bar while the list is read
        bar->setValue(rows);
    });
    QObject::connect(&chipList, &ChipListExport::finished, bar, [bar, &text, &book] {
        bar->reset();
        text.setEnabled(true);
        book.setEnabled(true);
    });
}
