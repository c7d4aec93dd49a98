/*
 * Builds the data check window: a collapsible detail panel with fixed-position controls, above two
 * stacked results grids. attach() gives the three grids the models of a DataCheck object and wires
 * its signals to the window. DataCheck then drives the view: it picks which results grid shows,
 * opens or closes the detail, fills the detail edits and asks for a return to the first row. The
 * window reports its own showing and hiding back. Grid clicks reach DataCheck through runHandler
 * with the window's DialogService. Until attach runs, CuteButton3Click, showEvent and hideEvent do
 * nothing with the logic.
 */
#include "window/Udatacheck.h"

#include "core/HandlerBoundary.h"
#include "tools/DataCheck.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Panel1's height when the detail is open; closed it is 0, and the controls placed inside it are
// clipped out of sight.
constexpr int DetailHeight = 262;

// Constructs a W from the extra arguments followed by the parent, names it and fixes its geometry;
// for QLabel and QPushButton the extra argument is the text.
template<class W, class... Args>
W *place(QWidget *parent, const char *name, int left, int top, int width, int height, Args &&...args)
{
    auto *widget = new W(std::forward<Args>(args)..., parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A read-only table with single-row selection, 20-pixel rows and no row header, shared by the
// three grids.
QTableView *grid(QWidget *parent, const char *name)
{
    auto *view = new QTableView(parent);
    view->setObjectName(QLatin1String(name));
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->verticalHeader()->setDefaultSectionSize(20);
    view->verticalHeader()->hide();
    return view;
}

} // namespace

TFdatacheck::TFdatacheck(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Fdatacheck"));
    setWindowTitle(QStringLiteral("Fdatacheck"));
    // The Japanese font's half-width digits keep every results column in the window.
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("IPAGothic")});
    font.setPixelSize(12);
    setFont(font);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_ui.Panel1 = new QFrame(this);
    m_ui.Panel1->setObjectName(QStringLiteral("Panel1"));
    m_ui.Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    // The detail starts closed; only setDetailOpen gives it height.
    m_ui.Panel1->setFixedHeight(0);
    layout->addWidget(m_ui.Panel1);

    QFrame *p = m_ui.Panel1;
    m_ui.Label1 = place<QLabel>(p, "Label1", 8, 9, 28, 16, QStringLiteral("ビブ"));
    m_ui.Edit1 = place<QLineEdit>(p, "Edit1", 38, 6, 60, 22);
    m_ui.Label2 = place<QLabel>(p, "Label2", 108, 9, 40, 16, QStringLiteral("Tip ID"));
    m_ui.Edit2 = place<QLineEdit>(p, "Edit2", 150, 6, 104, 22);
    m_ui.Label3 = place<QLabel>(p, "Label3", 264, 9, 36, 16, QStringLiteral("タイム"));
    m_ui.Edit3 = place<QLineEdit>(p, "Edit3", 302, 6, 104, 22);
    m_ui.Edit4 = place<QLineEdit>(p, "Edit4", 416, 6, 30, 22);
    m_ui.CuteButton2 = place<QPushButton>(p, "CuteButton2", 496, 5, 80, 24, QStringLiteral("閉じる"));
    m_ui.DBGrid2 = grid(p, "DBGrid2");
    m_ui.DBGrid2->setGeometry(8, 34, 568, 190);
    m_ui.Edit5 = place<QLineEdit>(p, "Edit5", 8, 230, 260, 22);

    // Both grids share the space under the panel with equal stretch. DBGrid3 starts hidden, and
    // showResultsGrid keeps just one of the two visible.
    m_ui.DBGrid1 = grid(this, "DBGrid1");
    m_ui.DBGrid3 = grid(this, "DBGrid3");
    layout->addWidget(m_ui.DBGrid1, 1);
    layout->addWidget(m_ui.DBGrid3, 1);
    m_ui.DBGrid3->hide();

    m_ui.Timer1 = new QTimer(this);
    m_ui.Timer1->setObjectName(QStringLiteral("Timer1"));
    m_ui.Timer1->setInterval(5000);

    resize(586, 720);
}

void TFdatacheck::attach(DataCheck &logic, DialogService &dialogs)
{
    m_logic = &logic;
    m_dialogs = &dialogs;
    // The models are set before the widths, because setWidths asks each model for its column
    // count.
    m_ui.DBGrid1->setModel(&logic.individualResults());
    m_ui.DBGrid3->setModel(&logic.relayResults());
    m_ui.DBGrid2->setModel(&logic.passings());
    // Wide enough for a whole time text or number, so that every column fits the window.
    const QFontMetrics metrics(font());
    // A column's width is the font's advance for a sample text plus 8 pixels of padding. Results
    // grids fit a five-digit number in column 0 and a time to ten-thousandths in the others.
    const auto width = [&](const char *sample) { return metrics.horizontalAdvance(QLatin1String(sample)) + 8; };
    const auto setWidths = [](QTableView *view, int first, int others) {
        view->setColumnWidth(0, first);
        for (int column = 1; column < view->model()->columnCount(); ++column)
            view->setColumnWidth(column, others);
    };
    setWidths(m_ui.DBGrid1, width("00000"), width("00:00:00.0000"));
    setWidths(m_ui.DBGrid3, width("00000"), width("00:00:00.0000"));
    setWidths(m_ui.DBGrid2, width("000000000"), width("000000000"));
    // The passings grid first fits nine digits in every column, then narrows column 3 to one digit
    // and column 4 to the word "status".
    m_ui.DBGrid2->setColumnWidth(3, width("0"));
    m_ui.DBGrid2->setColumnWidth(4, width("status"));

    connect(&logic, &DataCheck::resultsGridChosen, this, &TFdatacheck::showResultsGrid);
    connect(&logic, &DataCheck::resultsReopened, this, &TFdatacheck::backToFirstRow);
    connect(&logic, &DataCheck::detailOpenChanged, this, &TFdatacheck::setDetailOpen);
    connect(&logic, &DataCheck::bibShown, m_ui.Edit1, &QLineEdit::setText);
    connect(&logic, &DataCheck::tipShown, m_ui.Edit2, &QLineEdit::setText);
    connect(&logic, &DataCheck::elapsedShown, m_ui.Edit3, &QLineEdit::setText);
    connect(&logic, &DataCheck::positionShown, m_ui.Edit4, &QLineEdit::setText);
    connect(&logic, &DataCheck::startAndPassingShown, m_ui.Edit5, &QLineEdit::setText);

    // Rows, and for the relay grid the column as well, are passed on to the logic inside
    // runHandler.
    connect(m_ui.DBGrid1, &QTableView::clicked, this, [this](const QModelIndex &index) {
        runHandler(*m_dialogs, [&] { m_logic->DBGrid1CellClick(index.row()); });
    });
    connect(m_ui.DBGrid3, &QTableView::clicked, this, [this](const QModelIndex &index) {
        runHandler(*m_dialogs, [&] { m_logic->DBGrid3CellClick(index.row(), index.column()); });
    });
    connect(m_ui.DBGrid2, &QTableView::clicked, this, [this](const QModelIndex &index) {
        runHandler(*m_dialogs, [&] { m_logic->DBGrid2CellClick(index.row()); });
    });
    connect(m_ui.CuteButton2, &QPushButton::clicked, &logic, &DataCheck::CuteButton2Click);
}

void TFdatacheck::CuteButton3Click()
{
    if (!m_logic)
        return;
    // The window is shown only when runHandler returns true for the open.
    if (runHandler(*m_dialogs, [this] { m_logic->open(); })) {
        show();
        raise(); // pressed again, it comes to the front
        activateWindow();
    }
}

void TFdatacheck::showEvent(QShowEvent *event)
{
    // The logic learns of every showing, and hideEvent reports every hiding, including the hiding
    // that closing causes.
    QWidget::showEvent(event);
    if (m_logic)
        m_logic->windowShown(true);
}

void TFdatacheck::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_logic)
        m_logic->windowShown(false);
}

void TFdatacheck::showResultsGrid(bool relay)
{
    m_ui.DBGrid1->setVisible(!relay);
    m_ui.DBGrid3->setVisible(relay);
}

void TFdatacheck::backToFirstRow()
{
    // The hidden grid is reset too, so whichever one shows next starts on row 0 at the top; an
    // empty model is only scrolled.
    for (QTableView *view : {m_ui.DBGrid1, m_ui.DBGrid3}) {
        const QAbstractItemModel *model = view->model();
        if (model && model->rowCount() > 0)
            view->setCurrentIndex(model->index(0, 0));
        view->scrollToTop();
    }
}

void TFdatacheck::setDetailOpen(bool open)
{
    // Opening pushes the grids down by DetailHeight; closing collapses the panel and gives the
    // space back.
    m_ui.Panel1->setFixedHeight(open ? DetailHeight : 0);
}
