/*
 * Builds the station's main window from widgets placed at fixed design coordinates, keeps each
 * control's design rectangle with a rule for how it follows a resize, and applies those rules
 * again on every resize. The constructor builds and wires everything but runs no start. attach
 * hands over the data module, and after that the first showing runs the start-up step once:
 * tournament, settings, ports and database profile. Operator controls write their choices into the
 * state, and closing stores that state as settings. The other methods are the window's outputs and
 * inputs for the station's logic: memo feeds, status lines and registration fields.
 */
#include "window/TForm5.h"

#include "output/CommX/CommX.h"

#include "database/TDM1.h"
#include "output/CommX/CommX.h"
#include "core/DialogService.h"
#include "core/HandlerBoundary.h"
#include "window/MemoFeed.h"
#include "station/RunningTournament.h"
#include "core/SerialPortList.h"
#include "station/StartupHints.h"
#include "station/StartupSteps.h"
#include "window/StatusStrip.h"
#include "window/RaceView.h"
#include "window/TMaskEdit.h"
#include "window/TRadioGroup.h"
#include "core/TimeValues.h"
#include "core/uLog.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>

#include <limits>

namespace {

template<class W, class... Args>
W *place(QWidget *parent, const char *name, int left, int top, int width, int height, Args &&...args)
{
    // Arguments go before the parent, so W must take its own constructor arguments followed by the
    // parent widget; the geometry is in design coordinates, which anchorControls later records as
    // they stand.
    auto *widget = new W(std::forward<Args>(args)..., parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel *label(QWidget *parent, const char *name, const QString &caption, int left, int top, int width, int height = 16)
{
    return place<QLabel>(parent, name, left, top, width, height, caption);
}

QStringList itemsOf(const QComboBox &box)
{
    // Texts in box order, so an index into the result is an index into the box.
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items << box.itemText(i);
    return items;
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption, int left, int top, int width, int height = 24)
{
    return place<QPushButton>(parent, name, left, top, width, height, caption);
}

QCheckBox *checkBox(QWidget *parent, const char *name, const QString &caption, int left, int top, int width)
{
    return place<QCheckBox>(parent, name, left, top, width, 18, caption);
}

QPlainTextEdit *memo(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *m = place<QPlainTextEdit>(parent, name, left, top, width, height);
    // Read-only and unwrapped: the memos are filled by code through their feeds, never typed into.
    m->setReadOnly(true);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
}

QFrame *panel(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *frame = place<QFrame>(parent, name, left, top, width, height);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setAutoFillBackground(true); // a panel hides what lies under it
    return frame;
}

QFrame *area(QWidget *parent, int left, int top, int width, int height)
{
    auto *frame = new QFrame(parent);
    frame->setGeometry(left, top, width, height);
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    return frame;
}

QSpinBox *integerEdit(QWidget *parent, const char *name, int left, int top, int width, int minimum, int maximum)
{
    auto *edit = place<QSpinBox>(parent, name, left, top, width, 22);
    edit->setRange(minimum, maximum);
    // Every edit starts at 1, which lies inside each range used here, including SpE1's range of 1
    // to 2.
    edit->setValue(1);
    return edit;
}

} // namespace

TForm5::TForm5(DialogService &dialogs, QString settingsPath, QWidget *parent)
    : QWidget(parent), m_dialogs(dialogs), m_settingsPath(std::move(settingsPath))
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Lapix V1.2"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(12);
    setFont(font);

    buildReaderFrame();
    buildOutputFrame();
    buildBottom();
    buildHidden();
    // The strip sits under the bottom controls across the whole design width; AcrossBottom keeps
    // it there when the window is resized.
    m_ui.Status = new StatusStrip(this);
    m_ui.Status->setGeometry(0, 760, 682, 72);
    // The race view is made on the first click only; later clicks bring that same view to the
    // front.
    connect(m_ui.Status->raceViewButton(), &QPushButton::clicked, this, [this] {
        RaceView &view = raceView();
        view.show();
        view.raise();
    });
    // Created last so that they lie in front of the memos.
    buildProcessingPanel();
    buildRegistrationPanel();
    // The feeds need their memos built, and anchorControls must come after every design geometry
    // is final, since it records each one as it stands at that moment.
    bindOwnHandlers();
    m_mTagFeed = std::make_unique<MemoFeed>(*m_ui.mTag);
    m_mTmrFeed = std::make_unique<MemoFeed>(*m_ui.mTmr);
    m_mTmr2Feed = std::make_unique<MemoFeed>(*m_ui.mTmr2);
    m_Memo2Feed = std::make_unique<MemoFeed>(*m_ui.Memo2);
    anchorControls();
    // FormCreate resizes the window, which is why the anchors are recorded before it: layOut
    // measures every change against those recorded rectangles.
    FormCreate();
}

void TForm5::anchor(QWidget *widget, Anchor how)
{
    // Records the present geometry as the design rectangle; two entries for one widget would both
    // be applied by layOut in order, the later one winning.
    m_anchored.push_back({widget, widget->geometry(), how});
}

void TForm5::anchorControls()
{
    // The two frames share the width and take the height; the memos in them
    // grow with them. What lies under the frames moves with the bottom edge.
    for (QObject *child : children()) {
        auto *w = qobject_cast<QWidget *>(child);
        // Timers and other non-widget children drop out at the cast, and Panel2 and the strip are
        // skipped here because they get their own rules below.
        if (!w || w->isWindow() || w == m_ui.Panel2 || w == m_ui.Status)
            continue;
        const QRect g = w->geometry();
        // Example: the left frame (left 0, top 0) becomes LeftHalf, the right frame (left 340)
        // RightHalf, and Button1 (top 598) Down.
        if (w == m_ui.Panel4)
            anchor(w, Anchor::RightHalf);
        else if (g.top() >= 596)
            anchor(w, Anchor::Down);
        else if (g.left() == 0)
            anchor(w, Anchor::LeftHalf);
        else
            anchor(w, Anchor::RightHalf);
    }
    // Children of the frames and panels are not children of the window, so each one that must
    // follow a resize is named here; inside a frame, RightHalf only widens, because the frame
    // itself already moves.
    anchor(m_ui.mTag, Anchor::LeftHalf);
    anchor(m_ui.lReadStatus, Anchor::Down);
    anchor(m_ui.mTmr, Anchor::RightHalf);
    anchor(m_ui.mTmr2, Anchor::RightHalf);
    anchor(m_ui.Panel2, Anchor::Grow);
    anchor(m_ui.Panel3, Anchor::Taller);
    anchor(m_ui.Memo1, Anchor::Taller);
    anchor(m_ui.DBGrid1, Anchor::Grow);
    for (QWidget *w : {static_cast<QWidget *>(m_ui.CuteButton4), static_cast<QWidget *>(m_ui.Edit4),
                       static_cast<QWidget *>(m_ui.CuteButton5), static_cast<QWidget *>(m_ui.CuteButton7)})
        anchor(w, Anchor::Down);
    anchor(m_ui.Status, Anchor::AcrossBottom);
    // The minimum size limits how far dx and dy in layOut can go negative.
    setMinimumSize(SmallestSize);
}

void TForm5::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOut();
}

void TForm5::layOut()
{
    // dx and dy are measured from the design size, not from the last size, so each pass sets
    // absolute geometries and repeated resizes never add up errors.
    const int dx = width() - DesignSize.width();
    const int dy = height() - DesignSize.height();
    // The left frame takes half the extra width; the right one moves by that
    // half and takes the rest, and so do the children in it.
    const int left = dx / 2;
    // Worked example: 101 px wider gives left = 50 and right = 51, so the right frame (340 to 682)
    // moves to 390 and widens to 393, ending at 783, exactly 101 px further right; 11 px narrower
    // gives left = -5 and right = -6.
    const int right = dx - left;
    for (const Anchored &a : m_anchored) {
        QRect g = a.design;
        // A widget placed straight on the window moves with the right frame; one inside a frame or
        // panel sits relative to a parent that has already moved.
        const bool onWindow = a.widget->parentWidget() == this;
        switch (a.how) {
        case Anchor::Down: g.translate(0, dy); break;
        case Anchor::LeftHalf: g.adjust(0, 0, left, dy); break;
        case Anchor::RightHalf:
            if (onWindow)
                g.translate(left, 0);
            g.adjust(0, 0, right, dy);
            break;
        // Panel2 lies on the window across both frames and takes all of dx; DBGrid1 lies inside
        // Panel4, which takes only the right half, so it grows by right.
        case Anchor::Grow: g.adjust(0, 0, onWindow ? dx : right, dy); break;
        case Anchor::Taller: g.adjust(0, 0, 0, dy); break;
        case Anchor::AcrossBottom:
            g.translate(0, dy);
            g.adjust(0, 0, dx, 0);
            break;
        }
        a.widget->setGeometry(g);
    }
}


TForm5::~TForm5() = default;

void TForm5::buildReaderFrame()
{
    QFrame *frame = area(this, 0, 0, 340, 596);
    m_ui.Label2 = label(frame, "Label2", QStringLiteral("Tag Port"), 8, 6, 120);
    m_ui.cbTagPort = place<QComboBox>(frame, "cbTagPort", 8, 24, 110, 22);
    m_ui.Button2 = button(frame, "Button2", QStringLiteral("▼"), 120, 24, 22, 22);
    m_ui.Button2->hide();
    m_ui.rgSel = place<TRadioGroup>(frame, "rgSel", 148, 0, 130, 46, QStringLiteral("Tag Type"),
                                    QStringList{QStringLiteral("16bit"), QStringLiteral("24bit")}, 2);
    // Starts on 16bit; FormShow later sets the tag type from the state.
    m_ui.rgSel->setItemIndexSilently(0);
    m_ui.bOpen = button(frame, "bOpen", QStringLiteral("Open"), 8, 50, 56);
    m_ui.bClose = button(frame, "bClose", QStringLiteral("Close"), 66, 50, 56);
    // Close starts disabled; setReaderButtons later sets both buttons.
    m_ui.bClose->setEnabled(false);
    m_ui.CuteButton8 = button(frame, "CuteButton8", QStringLiteral("現在時"), 124, 50, 60);
    m_ui.Button3 = button(frame, "Button3", QStringLiteral("ﾎﾟｰﾄ更新"), 186, 50, 80);
    // Items in chip::LineRole order: the index is the role.
    m_ui.cbLineRole = place<QComboBox>(frame, "cbLineRole", 270, 51, 64, 22);
    m_ui.cbLineRole->addItems({QStringLiteral("主局"), QStringLiteral("予備局")});
    m_ui.cbLineRole->setToolTip(QStringLiteral("このタイミングラインでの役割（リーダーのOpenで決まります）"));
    m_ui.lMess = label(frame, "lMess", QString(), 8, 75, 326, 16);
    m_ui.lMess->hide();
    m_ui.mTag = memo(frame, "mTag", 6, 92, 330, 500);
    // Reads waiting for the database or set aside: the operator must see them,
    // so the line lies over the foot of mTag while there is something to say.
    m_ui.lReadStatus = label(frame, "lReadStatus", QString(), 8, 572, 326, 18);
    m_ui.lReadStatus->setStyleSheet(QStringLiteral("color: #b00000; background: #fff0f0;"));
    m_ui.lReadStatus->hide();
}

void TForm5::buildOutputFrame()
{
    QFrame *frame = area(this, 340, 0, 342, 596);
    m_ui.Label1 = label(frame, "Label1", QStringLiteral("Tmr Port"), 8, 6, 210);
    m_ui.cbTMRPort = place<QComboBox>(frame, "cbTMRPort", 8, 24, 90, 22);
    m_ui.cbxrate = place<QComboBox>(frame, "cbxrate", 102, 24, 64, 22);
    // Editable, so the box has a line edit, and the double clicks that the event filter watches
    // land there.
    m_ui.cbxrate->setEditable(true);
    m_ui.cbxrate->addItems({QStringLiteral("2400"), QStringLiteral("9600")});
    m_ui.cbxrate->setCurrentIndex(0);
    m_ui.bTMRPort = button(frame, "bTMRPort", QStringLiteral("Open"), 170, 23, 56);
    m_ui.CKBLF = checkBox(frame, "CKBLF", QStringLiteral("With LF"), 236, 6, 100);
    m_ui.CkBCR = checkBox(frame, "CkBCR", QStringLiteral("With CR"), 236, 26, 100);
    m_ui.CuteButton1 = button(frame, "CuteButton1", QStringLiteral("Send Test"), 8, 50, 84);
    m_ui.CkbSt = checkBox(frame, "CkbSt", QStringLiteral("START"), 104, 53, 80);
    m_ui.CkBfin = checkBox(frame, "CkBfin", QStringLiteral("FINISH"), 190, 53, 80);
    m_ui.lMessTMR = label(frame, "lMessTMR", QString(), 8, 75, 326, 16);
    m_ui.lMessTMR->hide();
    m_ui.mTmr = memo(frame, "mTmr", 0, 92, 336, 500);
    // mTmr2 lies exactly under mTmr and stays hidden: it only collects lines for mTmrDblClick to
    // copy over.
    m_ui.mTmr2 = memo(frame, "mTmr2", 0, 92, 336, 500);
    m_ui.mTmr2->hide();
}

void TForm5::buildBottom()
{
    m_ui.Label9 = label(this, "Label9", QStringLiteral("ＰＣ時刻"), 8, 604, 60, 18);
    // The PC clock gets a larger font than the window's 12 px.
    m_ui.lTime = label(this, "lTime", QString(), 72, 600, 110, 24);
    QFont clockFont = m_ui.lTime->font();
    clockFont.setPixelSize(18);
    m_ui.lTime->setFont(clockFont);
    m_ui.Button1 = button(this, "Button1", QStringLiteral("時刻セット"), 186, 598, 84, 26);
    m_ui.Label16 = label(this, "Label16", QString(), 280, 600, 230, 18);
    m_ui.Label11 = label(this, "Label11", QString(), 280, 620, 230, 18);

    m_ui.CuteButton9 = button(this, "CuteButton9", QStringLiteral("Sub"), 8, 636, 60, 26);
    m_ui.CuteButton3 = button(this, "CuteButton3", QStringLiteral("データチェック"), 72, 636, 100, 26);
    m_ui.CuteButton6 = button(this, "CuteButton6", QStringLiteral("最短時間セット"), 176, 636, 110, 26);
    m_ui.CkBtip = checkBox(this, "CkBtip", QStringLiteral("Tip 登録"), 296, 640, 100);

    m_ui.Label8 = label(this, "Label8", QStringLiteral("Game"), 8, 670, 200);
    m_ui.eTCode = place<QLineEdit>(this, "eTCode", 8, 688, 90, 22);
    m_ui.eTName = place<QLineEdit>(this, "eTName", 102, 688, 260, 22);
    m_ui.bTikiInfoUpdate = button(this, "bTikiInfoUpdate", QStringLiteral("Renewal"), 366, 687, 66);
    m_ui.bManual = button(this, "bManual", QStringLiteral("Set"), 436, 687, 76);

    // The database profile group; its index follows the data module through attach, and a click
    // switches profile in RGdbClick.
    m_ui.RGdb = place<TRadioGroup>(this, "RGdb", 520, 598, 156, 108, QStringLiteral("MySQL"),
                                   QStringList{QStringLiteral("Local"), QStringLiteral("Test"),
                                               QStringLiteral("Server"), QStringLiteral("Release")},
                                   1);
    m_ui.RGlang = place<TRadioGroup>(this, "RGlang", 520, 710, 156, 40, QString(),
                                     QStringList{QStringLiteral("Jpn"), QStringLiteral("Eng")}, 2);
    // Eng is selected, but the group stays hidden until a double click on the speed box shows it.
    m_ui.RGlang->setItemIndexSilently(1);
    m_ui.RGlang->hide();
}

void TForm5::buildProcessingPanel()
{
    // Spans both frames at the memos' height, so while it is visible it covers mTag and mTmr.
    m_ui.Panel2 = panel(this, "Panel2", 6, 90, 668, 504);
    m_ui.Label12 = label(m_ui.Panel2, "Label12", QStringLiteral("処理方法"), 12, 10, 200, 18);
    m_ui.RGlast = place<TRadioGroup>(m_ui.Panel2, "RGlast", 12, 30, 320, 112, QString(),
                                     QStringList{QStringLiteral("フィニッシュのみ処理する"),
                                                 QStringLiteral("フィニッシュ＆スタート以外を処理する"),
                                                 QStringLiteral("スタート以外総てを処理する"),
                                                 QStringLiteral("スタート処理をする")},
                                     1);
    m_ui.CuteButton2 = button(m_ui.Panel2, "CuteButton2", QStringLiteral("確認"), 12, 148, 90, 28);

    m_ui.Label10 = label(m_ui.Panel2, "Label10", QStringLiteral("最短周回時間"), 344, 10, 200, 18);
    m_ui.Panel3 = panel(m_ui.Panel2, "Panel3", 344, 30, 316, 466);
    m_ui.cbClass1 = place<QComboBox>(m_ui.Panel3, "cbClass1", 8, 8, 180, 22);
    m_ui.cbClass1->setEditable(true);
    m_ui.MkElptime = place<TMaskEdit>(m_ui.Panel3, "MkElptime", 196, 8, 80, 22, QStringLiteral("00:00:00"));
    m_ui.Memo1 = memo(m_ui.Panel3, "Memo1", 8, 38, 300, 420);
}

void TForm5::buildRegistrationPanel()
{
    // Lies over the right frame's memo area and starts hidden.
    m_ui.Panel4 = panel(this, "Panel4", 350, 94, 324, 496);
    m_ui.Panel4->hide();
    label(m_ui.Panel4, "", QStringLiteral("セットするチップナンバー"), 8, 6, 170);
    // The chip and number edits take any non-negative int and show no arrows, so they are typed,
    // not stepped.
    constexpr int most = std::numeric_limits<int>::max();
    m_ui.intEd1 = integerEdit(m_ui.Panel4, "intEd1", 8, 24, 80, 0, most);
    m_ui.intEd1->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_ui.intEdnum = integerEdit(m_ui.Panel4, "intEdnum", 96, 24, 80, 0, most);
    m_ui.intEdnum->setButtonSymbols(QAbstractSpinBox::NoButtons);
    label(m_ui.Panel4, "", QStringLiteral("繰上り"), 184, 6, 60);
    m_ui.SpE1 = integerEdit(m_ui.Panel4, "SpE1", 184, 24, 50, 1, 2);

    m_ui.DBGrid1 = place<QTableView>(m_ui.Panel4, "DBGrid1", 8, 52, 308, 370);
    m_ui.DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ui.DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    m_ui.DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ui.DBGrid1->verticalHeader()->setDefaultSectionSize(18);
    // The menu is a child of the grid and pops up at the clicked point, mapped from the viewport,
    // whose coordinates the grid's request carries.
    m_ui.PopupMenu1 = new QMenu(m_ui.DBGrid1);
    m_ui.PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    m_ui.N1 = m_ui.PopupMenu1->addAction(QStringLiteral("データの削除"));
    m_ui.N1->setObjectName(QStringLiteral("N1"));
    m_ui.DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui.DBGrid1, &QTableView::customContextMenuRequested, this, [this](const QPoint &at) {
        m_ui.PopupMenu1->popup(m_ui.DBGrid1->viewport()->mapToGlobal(at));
    });

    m_ui.CuteButton4 = button(m_ui.Panel4, "CuteButton4", QStringLiteral("初期化"), 8, 428, 70, 26);
    m_ui.Edit4 = place<QLineEdit>(m_ui.Panel4, "Edit4", 84, 430, 232, 22);
    m_ui.CuteButton5 = button(m_ui.Panel4, "CuteButton5", QStringLiteral("Text"), 8, 462, 70, 26);
    m_ui.CuteButton7 = button(m_ui.Panel4, "CuteButton7", QStringLiteral("Excel"), 84, 462, 70, 26);
}

void TForm5::buildHidden()
{
    // Controls that carry values but are never shown: Edit2 holds the relay start statement and
    // Memo2 the diagnostic lines.
    m_ui.Edit2 = place<QLineEdit>(this, "Edit2", 8, 714, 200, 22);
    m_ui.Edit2->hide();
    m_ui.Memo2 = memo(this, "Memo2", 212, 714, 300, 40);
    m_ui.Memo2->hide();

    m_ui.Timer1 = new QTimer(this);
    m_ui.Timer1->setObjectName(QStringLiteral("Timer1"));
    m_ui.Timer1->setInterval(300);
    m_ui.Timer2 = new QTimer(this);
    m_ui.Timer2->setObjectName(QStringLiteral("Timer2"));
    m_ui.Timer2->setInterval(200);

    m_ui.CommX1 = new TCommX(this);
    m_ui.CommX1->setObjectName(QStringLiteral("CommX1"));
}

void TForm5::bindOwnHandlers()
{
    connect(m_ui.RGlang, &TRadioGroup::itemClicked, this, &TForm5::RGlangClick);
    connect(m_ui.rgSel, &TRadioGroup::itemClicked, this, &TForm5::rgSelClick);
    // A double click on the speed box lands on its line edit (the box is editable).
    m_ui.cbxrate->installEventFilter(this);
    m_ui.cbxrate->lineEdit()->installEventFilter(this);
    // Double clicks land on the memo's viewport, not on the memo, so the filter is installed
    // there.
    m_ui.mTmr->viewport()->installEventFilter(this);
    // toggled also fires for changes made from code, so FormShow's setChecked calls write the same
    // values back into the state.
    connect(m_ui.CkbSt, &QCheckBox::toggled, this, &TForm5::CkbStClick);
    connect(m_ui.CkBfin, &QCheckBox::toggled, this, &TForm5::CkBfinClick);
    connect(m_ui.CkBCR, &QCheckBox::toggled, this, &TForm5::CkBCRClick);
    connect(m_ui.CKBLF, &QCheckBox::toggled, this, &TForm5::CKBLFClick);
    // Only the operator's choice counts as a change; selecting from code does not.
    connect(m_ui.cbTagPort, &QComboBox::activated, this, &TForm5::cbTagPortChange);
    connect(m_ui.cbLineRole, &QComboBox::activated, this, &TForm5::cbLineRoleChange);
    connect(m_ui.cbxrate, &QComboBox::activated, this, &TForm5::cbxrateChange);
    connect(m_ui.RGdb, &TRadioGroup::itemClicked, this, &TForm5::RGdbClick);
}

void TForm5::attach(TDM1 &dm, TFdatacheck &datacheck)
{
    // Until attach runs, showEvent skips the start and RGdbClick does nothing.
    m_dm = &dm;
    m_datacheck = &datacheck;
    connect(&dm, &TDM1::serverLabelChanged, m_ui.Label16, &QLabel::setText);
    connect(&dm, &TDM1::dataSourceLabelChanged, m_ui.Label11, &QLabel::setText);
    connect(&dm, &TDM1::profileSelected, m_ui.RGdb, &TRadioGroup::setItemIndexSilently);
    // Keeps the state's database index in step with the data module, so FormShow selects RGdb from
    // the latest index.
    connect(&dm, &TDM1::dbIndexChanged, this, [this](int index) { m_state.DbIndex = index; });
}

void TForm5::FormCreate()
{
    // Both boxes get the same list, so the tag box's items, passed to ChoosePorts and SettingsOf,
    // index the TMR box too.
    const QStringList ports = SerialPortList();
    m_ui.cbTagPort->addItems(ports);
    m_ui.cbTMRPort->addItems(ports);
    // Filled boxes start without a selection; start-up selects from the settings.
    m_ui.cbTagPort->setCurrentIndex(-1);
    m_ui.cbTMRPort->setCurrentIndex(-1);

    m_state.ProgramFolder = WithTrailingBackslash(QCoreApplication::applicationDirPath().trimmed());
    // The log exists from here on, before any showing, so tell can always write to it.
    m_log = std::make_unique<TLog>(TLog::defaultFolder());
    resize(DesignSize);
    // A screen smaller than the design (1366 x 768, or scaled to 125 %) gets a
    // window that fits it; the memos give up the height. The offscreen
    // platform's nominal screen is not a desktop: headless runs keep the design.
    if (const QScreen *screen = QGuiApplication::primaryScreen();
        screen && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        const QSize room = screen->availableGeometry().size() - QSize(16, 40); // frame and title bar
        // Worked example: a room shorter than the design but wider keeps the design width and
        // takes the room's height; a room even smaller than SmallestSize still yields
        // SmallestSize, so the window may then reach past the screen.
        resize(DesignSize.boundedTo(room).expandedTo(SmallestSize));
    }
    m_ui.Timer2->start(); // the reader frame shows the PC clock on its ticks
}

void TForm5::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Without its data module (a window on its own, as in widget tests) there is no start to run.
    if (!m_shown && m_dm) {
        m_shown = true;
        FormShow();
    }
}

void TForm5::FormShow()
{
    // If RGdbClick runs while this is set, its profile switch is not wrapped in a handler of its
    // own, so a failure ends this step.
    m_showing = true;
    QString portsMissing;
    // runHandler reports whether the whole step finished; started is emitted only then, while the
    // engine warning and the port hint below are told either way.
    const bool ready = runHandler(m_dialogs, [this, &portsMissing] {
        TDM1 &dm = *m_dm;
        dm.setNames();
        // Taken from the speed box as built, before the settings are read.
        m_state.TmrBitRate = TmrBitRateFor(m_ui.cbxrate->currentIndex());
        m_ui.mTag->clear();
        m_ui.mTmr->clear();
        m_ui.mTmr2->clear();
        ReadRunningTournament(dm.qList, m_state);

        m_ui.eTCode->setText(m_state.GameCode);
        m_ui.eTName->setText(m_state.GameName);

        const StationSettings settings = StationSettings::load(m_settingsPath);
        ApplySettings(settings, m_state);
        const PortChoice ports = ChoosePorts(settings, itemsOf(*m_ui.cbTagPort), m_state);
        // The hint for kept ports that are not present is told only after the step, so it is shown
        // even when a later step fails.
        portsMissing = StartupHints::missingPortsText(ports.missing);
        // Set only once the settings are read and applied: if loading failed, closing stores
        // nothing and the file keeps its contents.
        m_settingsLoaded = true;
        move(settings.Left, settings.Top);
        repaint();

        // setCurrentIndex does not emit activated, so these selections do not pass through
        // cbTagPortChange or cbLineRoleChange.
        m_ui.cbTagPort->setCurrentIndex(ports.tagItem);
        m_ui.cbTMRPort->setCurrentIndex(ports.tmrItem);
        m_ui.cbLineRole->setCurrentIndex(m_state.LineRole);
        // Without its kept port the output stays closed: no other device is opened in its place.
        if (ports.tmrItem >= 0) {
            try {
                // Opens through the button, so the same handler runs as when the operator clicks
                // it.
                m_ui.bTMRPort->click();
            } catch (...) {
                // Opening the output port at start-up fails silently; the box shows it.
            }
        }

        // Only a value of 1 ticks a box; the boxes start unticked, so any other value leaves them
        // unticked and their toggled handlers unrun.
        if (m_state.TmrSendFinish == 1)
            m_ui.CkBfin->setChecked(true);
        if (m_state.TmrSendStart == 1)
            m_ui.CkbSt->setChecked(true);
        m_ui.rgSel->setItemIndex(m_state.TagType);
        if (m_state.LineFeedOn == 1)
            m_ui.CKBLF->setChecked(true);
        if (m_state.CarriageReturnOn == 1)
            m_ui.CkBCR->setChecked(true);

        m_ui.RGlang->setItemIndex(0);
        // For a relay event the FINISH box is hidden, even if it was ticked just above from the
        // state.
        if (m_state.EventKind == chip::RelayEventKind)
            m_ui.CkBfin->hide();

        m_ui.RGdb->setItemIndex(m_state.DbIndex);

        m_ui.Panel2->setGeometry(6, 90, m_ui.Panel2->width(), 504);
        m_ui.Panel4->move(350, 94);
        m_state.TipPairStep = 1;
        // The Renewal button's handler runs last, after the tournament, ports and profile are in
        // place.
        m_ui.bTikiInfoUpdate->click();
    });
    m_showing = false;
    reportEngineWarning();
    tell(portsMissing);
    if (ready)
        emit started();
}

void TForm5::reportEngineWarning()
{
    tell(m_dm->takeEngineWarning());
}

// Said once, in the log and to the operator; the station carries on.
void TForm5::tell(const QString &text)
{
    if (text.isEmpty())
        return;
    try {
        m_log->WriteEntry(text);
    } catch (const LogWriteError &) {
        // The box still says it.
    }
    m_dialogs.information(text);
}

void TForm5::closeEvent(QCloseEvent *event)
{
    // Settings are stored before the close is accepted and closed is emitted, so anything
    // connected to closed runs after the write.
    FormClose();
    event->accept();
    emit closed();
}

void TForm5::FormClose()
{
    // Nothing is stored if the start never read the settings, as with a window that has no data
    // module or a failed load, so the file is never overwritten with values not read from it.
    if (!m_settingsLoaded)
        return;
    // The operator's set-up would be lost without a word: say so while it can still be noted.
    if (!SettingsOf(m_state, x(), y(), itemsOf(*m_ui.cbTagPort)).store(m_settingsPath))
        m_dialogs.error(QStringLiteral("設定ファイル「%1」に書き込めませんでした。今回の設定は保存されていません。")
                            .arg(QDir::toNativeSeparators(m_settingsPath)));
}

bool TForm5::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick
        && (watched == m_ui.cbxrate || watched == m_ui.cbxrate->lineEdit()))
        cbxrateDblClick();
    if (event->type() == QEvent::MouseButtonDblClick && watched == m_ui.mTmr->viewport())
        mTmrDblClick();
    // The double click is not consumed: it still reaches the watched widget.
    return QWidget::eventFilter(watched, event);
}

void TForm5::RGlangClick()
{
    const LanguageCaptions captions = CaptionsFor(m_ui.RGlang->itemIndex());
    m_ui.Label2->setText(captions.Label2);
    m_ui.Label1->setText(captions.Label1);
    m_ui.rgSel->setTitle(captions.rgSel);
    m_ui.Label8->setText(captions.Label8);
    m_ui.bTikiInfoUpdate->setText(captions.bTikiInfoUpdate);
    m_ui.bManual->setText(captions.bManual);
    m_ui.CKBLF->setVisible(captions.lineEndBoxesVisible);
    m_ui.CkBCR->setVisible(captions.lineEndBoxesVisible);
}

void TForm5::rgSelClick()
{
    m_state.TagType = m_ui.rgSel->itemIndex();
}

void TForm5::cbxrateDblClick()
{
    // The language group starts hidden; this double click is the only call in this window that
    // shows it.
    m_ui.RGlang->show();
}

// mTmr shows only what the method sends; mTmr2 holds every recorded passing.
void TForm5::mTmrDblClick()
{
    // Both feeds are flushed first; the copy then replaces all of mTmr's text with mTmr2's,
    // bringing every recorded passing back into view.
    m_mTmrFeed->flush();
    m_mTmr2Feed->flush();
    m_ui.mTmr->setPlainText(m_ui.mTmr2->toPlainText());
}

// The operator's bit rate for the output port; it applies when the port is next opened.
void TForm5::cbxrateChange(int index)
{
    m_state.TmrBitRate = TmrBitRateFor(index);
}

void TForm5::CkbStClick()
{
    // Stored as 1 or 0, the form that FormShow compares with 1.
    m_state.TmrSendStart = m_ui.CkbSt->isChecked() ? 1 : 0;
}

void TForm5::CkBfinClick()
{
    m_state.TmrSendFinish = m_ui.CkBfin->isChecked() ? 1 : 0;
}

void TForm5::CkBCRClick()
{
    m_state.CarriageReturnOn = m_ui.CkBCR->isChecked() ? 1 : 0;
}

void TForm5::CKBLFClick()
{
    m_state.LineFeedOn = m_ui.CKBLF->isChecked() ? 1 : 0;
}

void TForm5::cbTagPortChange(int index)
{
    // The state keeps a port derived from the item's text, not the item's index.
    m_state.TagPort = KeptPortOf(m_ui.cbTagPort->itemText(index));
}

void TForm5::cbLineRoleChange(int index)
{
    // Every index other than StandbyRole, including -1 for no selection, becomes MainRole.
    m_state.LineRole = index == chip::StandbyRole ? chip::StandbyRole : chip::MainRole;
}

void TForm5::RGdbClick()
{
    if (!m_dm)
        return;
    const int profile = m_ui.RGdb->itemIndex();
    // Applied by the window-shown step, a failed switch ends that step like any of its own failures.
    if (m_showing)
        m_dm->switchProfile(profile, m_dialogs);
    else
        runHandler(m_dialogs, [this, profile] { m_dm->switchProfile(profile, m_dialogs); });
    // Outside start-up the warning is told at once; during start-up, FormShow tells it after its
    // step.
    if (!m_showing)
        reportEngineWarning();
}

void TForm5::passingRecorded(const RecordedPassing &passing)
{
    // Passings and unknown chips go only to the tally that the race view reads, which exists
    // before any view is made.
    m_tally.passing(passing);
}

void TForm5::unknownChip(quint32 tag)
{
    m_tally.unknownChip(tag);
}

RaceView &TForm5::raceView()
{
    if (!m_raceView) {
        // Created on first use with the window as parent, so it is destroyed with the window.
        m_raceView = new RaceView(m_tally, this);
        // Beside the main window, where the operator looks next.
        m_raceView->move(frameGeometry().topRight() + QPoint(8, 0));
    }
    return *m_raceView;
}

void TForm5::appendTagLine(const QString &line)
{
    // Every tag line counts one read in the tally before it is shown.
    m_tally.read();
    m_mTagFeed->append(line);
}

void TForm5::showReadStatus(const QString &text)
{
    m_ui.lReadStatus->setText(text);
    m_ui.lReadStatus->setToolTip(text);
    m_ui.lReadStatus->setVisible(!text.isEmpty());
    // Raised each time so the line stays above mTag, which it overlaps.
    m_ui.lReadStatus->raise();
}

void TForm5::showReaderMessage(const QString &text)
{
    m_ui.lMess->setText(text);
    m_ui.lMess->show();
}

void TForm5::hideReaderMessage()
{
    m_ui.lMess->hide();
}

void TForm5::setReaderButtons(bool openEnabled, bool closeEnabled)
{
    m_ui.bOpen->setEnabled(openEnabled);
    m_ui.bClose->setEnabled(closeEnabled);
    // The open reader has taken its place on the line; a new role waits for the next Open.
    m_ui.cbLineRole->setEnabled(openEnabled);
}

bool TForm5::tipRegistrationOn() const
{
    return m_ui.CkBtip->isChecked();
}

int TForm5::nextBib() const
{
    return m_ui.intEd1->value();
}

void TForm5::setNextBib(int value)
{
    // The spin box clamps to its range, so a negative value becomes 0.
    m_ui.intEd1->setValue(value);
}

int TForm5::nextRegistrationNumber() const
{
    return m_ui.intEdnum->value();
}

void TForm5::setNextRegistrationNumber(int value)
{
    m_ui.intEdnum->setValue(value);
}

int TForm5::chipsPerBib() const
{
    // Always 1 or 2, the range of SpE1.
    return m_ui.SpE1->value();
}

void TForm5::setRegistrationStatement(const QString &text)
{
    m_ui.Edit4->setText(text);
}

void TForm5::appendTimerLine(const QString &line, bool toMTmr, bool toMTmr2)
{
    // The line may go to either memo, both or neither; mTmr2 is the one mTmrDblClick copies from.
    if (toMTmr)
        m_mTmrFeed->append(line);
    if (toMTmr2)
        m_mTmr2Feed->append(line);
}

void TForm5::appendTermDiagnostic(const QString &line)
{
    // Memo2 is hidden, so these lines are kept but not shown to the operator.
    m_Memo2Feed->append(line);
}

void TForm5::setRelayStartStatement(const QString &text)
{
    m_ui.Edit2->setText(text);
}
