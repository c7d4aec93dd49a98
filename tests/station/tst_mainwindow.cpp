// The main window as built, without a database: its controls, the language
// switch, the radio groups and the masked time edit.

#include "RecordingDialogService.h"

#include "window/StatusStrip.h"
#include "window/TForm5.h"
#include "window/TMaskEdit.h"
#include "window/TRadioGroup.h"
#include "core/uLog.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>

// Qt Test fixture: init() builds a fresh TForm5 before every test function and cleanup() destroys
// it after, so no test sees changes left by another. Each _data function fills the rows for the
// test of the same name.
class TstMainWindow final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowCreated();
    void controls_data();
    void controls();
    void radioGroupItems_data();
    void radioGroupItems();
    void timers();
    void languageSwitch_data();
    void languageSwitch();
    void speedBoxDoubleClickShowsLanguageSwitch();
    void outputBoxesStoreTheirState_data();
    void outputBoxesStoreTheirState();
    void portBoxesStoreOnlyTheOperatorsChoice();
    void lineRoleIsChosenWhileTheReaderIsClosed();
    void radioGroupSelection_data();
    void radioGroupSelection();
    void maskedTimeEdit_data();
    void maskedTimeEdit();
    void maskedTimeEditReportsEnter();
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();

private:
    // This is not recreated by init(), so it outlives each form. windowCreated relies on its
    // errors list being empty.
    RecordingDialogService m_dialogs;
    // One temporary folder for the whole run. Every new form is given the same Lapix.ini path
    // inside it.
    QTemporaryDir m_dir;
    // Owns the window under test. It is null between cleanup() and the next init().
    std::unique_ptr<TForm5> m_form;
};

void TstMainWindow::init()
{
    // Every test therefore starts from the window exactly as constructed, with its settings file
    // placed in the temporary folder rather than beside the executable.
    m_form = std::make_unique<TForm5>(m_dialogs, m_dir.filePath(QStringLiteral("Lapix.ini")));
}

void TstMainWindow::cleanup()
{
    // Resetting deletes the form and, through Qt parenting, its child widgets, timers and actions
    // before the next init() builds a new one.
    m_form.reset();
}

void TstMainWindow::windowCreated()
{
    QCOMPARE(m_form->objectName(), QStringLiteral("Form5"));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Lapix V1.2"));
    // The design size, and the status strip under it.
    QCOMPARE(m_form->size(), QSize(682, 760 + 72));
    // The program folder is the executable's directory with a '/' appended, and the station log is
    // kept in that same folder.
    QVERIFY(m_form->state().ProgramFolder.endsWith(QLatin1Char('/')));
    QCOMPARE(m_form->state().ProgramFolder, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    QCOMPARE(m_form->StationLog().folder(), m_form->state().ProgramFolder);
    // Both port boxes hold the same list, an empty item first, and nothing is selected yet.
    const QComboBox *tag = m_form->ui().cbTagPort;
    const QComboBox *tmr = m_form->ui().cbTMRPort;
    // At least the leading empty item exists, even on a machine with no serial ports.
    QVERIFY(tag->count() >= 1);
    QCOMPARE(tag->itemText(0), QString());
    QCOMPARE(tmr->count(), tag->count());
    for (int i = 0; i < tag->count(); ++i)
        QCOMPARE(tmr->itemText(i), tag->itemText(i));
    // An index of -1 means neither box has a current item until a port is chosen or restored.
    QCOMPARE(tag->currentIndex(), -1);
    QCOMPARE(tmr->currentIndex(), -1);
    // The window-created step touches no database: nothing failed without one.
    QVERIFY(m_dialogs.errors.isEmpty());
    // No data module exists until a database is chosen.
    QCOMPARE(m_form->dataModule(), nullptr);
}

void TstMainWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("enabled");

    // The defaults (shown, enabled) let most rows give only name, kind and caption. The name
    // doubles as the row tag and the object name searched for.
    const auto row = [](const char *name, const char *kind, const QString &caption, bool hidden = false,
                        bool enabled = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << caption << hidden << enabled;
    };
    // Reader frame.
    row("Label2", "QLabel", QStringLiteral("Tag Port"));
    row("cbTagPort", "QComboBox", QString());
    row("rgSel", "TRadioGroup", QStringLiteral("Tag Type"));
    row("bOpen", "QPushButton", QStringLiteral("Open"));
    // Close starts disabled because no reader is open yet.
    row("bClose", "QPushButton", QStringLiteral("Close"), false, false);
    row("CuteButton8", "QPushButton", QStringLiteral("現在時"));
    row("Button3", "QPushButton", QStringLiteral("ﾎﾟｰﾄ更新"));
    // These rows pass hidden = true: the widget must be explicitly hidden in the built window.
    row("Button2", "QPushButton", QStringLiteral("▼"), true);
    row("cbLineRole", "QComboBox", QStringLiteral("主局"));
    row("lMess", "QLabel", QString(), true);
    row("mTag", "QPlainTextEdit", QString());
    // Output frame.
    row("Label1", "QLabel", QStringLiteral("Tmr Port"));
    row("cbTMRPort", "QComboBox", QString());
    row("cbxrate", "QComboBox", QStringLiteral("2400"));
    row("CuteButton1", "QPushButton", QStringLiteral("Send Test"));
    row("bTMRPort", "QPushButton", QStringLiteral("Open"));
    row("CKBLF", "QCheckBox", QStringLiteral("With LF"));
    row("CkBCR", "QCheckBox", QStringLiteral("With CR"));
    row("CkbSt", "QCheckBox", QStringLiteral("START"));
    row("CkBfin", "QCheckBox", QStringLiteral("FINISH"));
    row("lMessTMR", "QLabel", QString(), true);
    row("mTmr", "QPlainTextEdit", QString());
    row("mTmr2", "QPlainTextEdit", QString(), true);
    // Bottom.
    row("Label9", "QLabel", QStringLiteral("ＰＣ時刻"));
    row("lTime", "QLabel", QString());
    row("Button1", "QPushButton", QStringLiteral("時刻セット"));
    row("Label16", "QLabel", QString());
    row("Label11", "QLabel", QString());
    row("CuteButton9", "QPushButton", QStringLiteral("Sub"));
    row("CuteButton3", "QPushButton", QStringLiteral("データチェック"));
    row("CuteButton6", "QPushButton", QStringLiteral("最短時間セット"));
    row("CkBtip", "QCheckBox", QStringLiteral("Tip 登録"));
    row("Label8", "QLabel", QStringLiteral("Game"));
    row("eTCode", "QLineEdit", QString());
    row("eTName", "QLineEdit", QString());
    row("bTikiInfoUpdate", "QPushButton", QStringLiteral("Renewal"));
    row("bManual", "QPushButton", QStringLiteral("Set"));
    row("RGdb", "TRadioGroup", QStringLiteral("MySQL"));
    // The language group starts hidden. speedBoxDoubleClickShowsLanguageSwitch shows how it
    // appears.
    row("RGlang", "TRadioGroup", QString(), true);
    // Processing panel.
    row("Panel2", "QFrame", QString());
    row("Label12", "QLabel", QStringLiteral("処理方法"));
    row("RGlast", "TRadioGroup", QString());
    row("CuteButton2", "QPushButton", QStringLiteral("確認"));
    row("Label10", "QLabel", QStringLiteral("最短周回時間"));
    row("Panel3", "QFrame", QString());
    row("cbClass1", "QComboBox", QString());
    // The empty mask template: two blank digit slots either side of each colon, eight characters
    // in all.
    row("MkElptime", "TMaskEdit", QStringLiteral("  :  :  "));
    row("Memo1", "QPlainTextEdit", QString());
    // Registration panel.
    row("Panel4", "QFrame", QString(), true);
    row("intEd1", "QSpinBox", QStringLiteral("1"));
    row("intEdnum", "QSpinBox", QStringLiteral("1"));
    row("SpE1", "QSpinBox", QStringLiteral("1"));
    row("DBGrid1", "QTableView", QString());
    row("N1", "QAction", QStringLiteral("データの削除"));
    row("CuteButton4", "QPushButton", QStringLiteral("初期化"));
    row("Edit4", "QLineEdit", QString());
    row("CuteButton5", "QPushButton", QStringLiteral("Text"));
    row("CuteButton7", "QPushButton", QStringLiteral("Excel"));
    // Hidden diagnostics.
    row("Edit2", "QLineEdit", QString(), true);
    row("Memo2", "QPlainTextEdit", QString(), true);
}

void TstMainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(bool, hidden);
    QFETCH(bool, enabled);

    // findChild searches the whole tree and accepts any QObject, so the QAction row and widgets
    // nested in panels are found the same way.
    QObject *object = m_form->findChild<QObject *>(name);
    QVERIFY2(object, qPrintable(name));
    // The exact class name is compared, so a subclass of the expected class fails the row.
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), kind);
    QString text;
    // The branches run in order and the first matching cast wins. TRadioGroup rows reach the
    // QGroupBox branch and compare its title; QFrame rows match no branch, so their caption must
    // be empty.
    if (auto *label = qobject_cast<QLabel *>(object))
        text = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(object))
        text = button->text();
    else if (auto *edit = qobject_cast<QLineEdit *>(object))
        text = edit->text();
    else if (auto *combo = qobject_cast<QComboBox *>(object))
        text = combo->currentText();
    else if (auto *group = qobject_cast<QGroupBox *>(object))
        text = group->title();
    else if (auto *spin = qobject_cast<QSpinBox *>(object))
        text = QString::number(spin->value());
    else if (auto *action = qobject_cast<QAction *>(object))
        text = action->text();
    else if (auto *memo = qobject_cast<QPlainTextEdit *>(object)) {
        text = memo->toPlainText();
        // Every memo, hidden or not, must also be read-only.
        QVERIFY(memo->isReadOnly());
    }
    QCOMPARE(text, caption);
    // A QAction is not a widget, so the hidden and enabled columns are not checked for N1.
    if (auto *widget = qobject_cast<QWidget *>(object)) {
        QCOMPARE(widget->isHidden(), hidden);
        QCOMPARE(widget->isEnabled(), enabled);
    }
}

void TstMainWindow::radioGroupItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("selected");

    // The selected column is an item index, with -1 for no selection: Tag Type starts on 16bit and
    // the database group starts with nothing chosen.
    QTest::newRow("rgSel") << QStringLiteral("rgSel") << QStringList{QStringLiteral("16bit"), QStringLiteral("24bit")} << 0;
    QTest::newRow("RGdb") << QStringLiteral("RGdb")
                          << QStringList{QStringLiteral("Local"), QStringLiteral("Test"), QStringLiteral("Server"),
                                         QStringLiteral("Release")}
                          << -1;
    QTest::newRow("RGlang") << QStringLiteral("RGlang") << QStringList{QStringLiteral("Jpn"), QStringLiteral("Eng")} << 1;
    QTest::newRow("RGlast") << QStringLiteral("RGlast")
                            << QStringList{QStringLiteral("フィニッシュのみ処理する"),
                                           QStringLiteral("フィニッシュ＆スタート以外を処理する"),
                                           QStringLiteral("スタート以外総てを処理する"),
                                           QStringLiteral("スタート処理をする")}
                            << -1;
}

void TstMainWindow::radioGroupItems()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    QFETCH(int, selected);

    auto *group = m_form->control<TRadioGroup>(name);
    QVERIFY(group);
    QCOMPARE(group->items(), items);
    // itemIndex() must agree with the checked button checked below.
    QCOMPARE(group->itemIndex(), selected);
    // Binders that only know radio buttons find them in item order.
    const QList<QRadioButton *> buttons = group->findChildren<QRadioButton *>();
    QCOMPARE(buttons.size(), items.size());
    // Exactly one button is checked, the selected one; with -1, none is.
    for (int i = 0; i < buttons.size(); ++i)
        QCOMPARE(buttons[i]->isChecked(), i == selected);
}

void TstMainWindow::timers()
{
    auto *timer1 = m_form->control<QTimer>(QStringLiteral("Timer1"));
    auto *timer2 = m_form->control<QTimer>(QStringLiteral("Timer2"));
    QVERIFY(timer1 && timer2);
    // Right after construction Timer1 is set to 300 ms but stopped, while Timer2 already runs
    // every 200 ms.
    QCOMPARE(timer1->interval(), 300);
    QVERIFY(!timer1->isActive());
    QCOMPARE(timer2->interval(), 200);
    QVERIFY(timer2->isActive());
}

void TstMainWindow::languageSwitch_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QStringList>("captions"); // Label2, Label1, rgSel, Label8, bTikiInfoUpdate, bManual
    QTest::addColumn<bool>("lineEndBoxesShown");

    const QStringList japanese{QStringLiteral("タグポート"), QStringLiteral("Tmrポート"), QStringLiteral("タグタイプ"),
                               QStringLiteral("実行中の大会"), QStringLiteral("更新"), QStringLiteral("大会セット")};
    const QStringList english{QStringLiteral("Tag Port"), QStringLiteral("Tmr Port"), QStringLiteral("Tag Type"),
                              QStringLiteral("Game"), QStringLiteral("Renewal"), QStringLiteral("Set")};
    // Japanese hides the With LF and With CR boxes; English shows them.
    QTest::newRow("Jpn") << 0 << japanese << false;
    QTest::newRow("Eng") << 1 << english << true;
}

void TstMainWindow::languageSwitch()
{
    QFETCH(int, item);
    QFETCH(QStringList, captions);
    QFETCH(bool, lineEndBoxesShown);

    const TForm5Ui &ui = m_form->ui();
    // Start from the other language so that every caption has to change.
    ui.RGlang->setItemIndex(item == 0 ? 1 : 0);
    // A click() on the target button takes the operator's path. The six captions compared next
    // must all come from that click.
    ui.RGlang->button(item)->click();
    QCOMPARE(QStringList({ui.Label2->text(), ui.Label1->text(), ui.rgSel->title(), ui.Label8->text(),
                          ui.bTikiInfoUpdate->text(), ui.bManual->text()}),
             captions);
    QCOMPARE(!ui.CKBLF->isHidden(), lineEndBoxesShown);
    QCOMPARE(!ui.CkBCR->isHidden(), lineEndBoxesShown);
}

void TstMainWindow::speedBoxDoubleClickShowsLanguageSwitch()
{
    const TForm5Ui &ui = m_form->ui();
    // Showing the window lets the synthesized mouse events reach the line edit.
    m_form->show();
    QVERIFY(ui.RGlang->isHidden());
    // A single click does not; a double click lands on the editable box's line edit.
    QTest::mouseClick(ui.cbxrate->lineEdit(), Qt::LeftButton);
    QVERIFY(ui.RGlang->isHidden());
    QTest::mouseDClick(ui.cbxrate->lineEdit(), Qt::LeftButton);
    QVERIFY(!ui.RGlang->isHidden());
    // The double click must not change the chosen rate: index 0 is the 2400 shown in
    // controls_data.
    QCOMPARE(ui.cbxrate->currentIndex(), 0);
}

void TstMainWindow::outputBoxesStoreTheirState_data()
{
    QTest::addColumn<QString>("box");
    // Each row carries a pointer to the int field of StationState that its box writes, so one test
    // body covers all four boxes.
    QTest::addColumn<int StationState::*>("item");

    QTest::newRow("CkbSt") << QStringLiteral("CkbSt") << &StationState::TmrSendStart;
    QTest::newRow("CkBfin") << QStringLiteral("CkBfin") << &StationState::TmrSendFinish;
    QTest::newRow("CkBCR") << QStringLiteral("CkBCR") << &StationState::CarriageReturnOn;
    QTest::newRow("CKBLF") << QStringLiteral("CKBLF") << &StationState::LineFeedOn;
}

void TstMainWindow::outputBoxesStoreTheirState()
{
    QFETCH(QString, box);
    QFETCH(int StationState::*, item);

    auto *check = m_form->control<QAbstractButton>(box);
    QVERIFY(check);
    m_form->state().*item = 7; // neither 0 nor 1: every click must store
    check->click();
    // The stored value follows the checked state: 1 after the first click, 0 after the second.
    QCOMPARE(m_form->state().*item, 1);
    check->click();
    QCOMPARE(m_form->state().*item, 0);
    check->setChecked(true); // a change from code runs the click handler too
    QCOMPARE(m_form->state().*item, 1);
}

// The output box's change belongs to the output frame (and its tests).
void TstMainWindow::portBoxesStoreOnlyTheOperatorsChoice()
{
    const TForm5Ui &ui = m_form->ui();
    // Two names beside the list, with no device behind them here.
    const int first = ui.cbTagPort->count();
    ui.cbTagPort->addItems({QStringLiteral("COM97"), QStringLiteral("COM98")});
    const KeptPort kept{QStringLiteral("COM5"), QStringLiteral("/dev/serial/by-id/usb-kept")};
    m_form->state().TagPort = kept;
    // setCurrentIndex from code does not emit QComboBox::activated, which fires only for a user
    // choice, so the kept port must stay as set on the line above.
    ui.cbTagPort->setCurrentIndex(first);
    QVERIFY(m_form->state().TagPort == kept);

    // Kept by its name, not by its place in the list.
    emit ui.cbTagPort->activated(first + 1);
    QCOMPARE(m_form->state().TagPort.name, QStringLiteral("COM98"));
    QCOMPARE(m_form->state().TagPort.device, QString());
    // Choosing the leading empty item resets the kept port to a default KeptPort.
    emit ui.cbTagPort->activated(0);
    QVERIFY(m_form->state().TagPort == KeptPort{});
}

// The role is taken when the reader opens: the box is the operator's until
// then, and stays as it is while the reader is open.
void TstMainWindow::lineRoleIsChosenWhileTheReaderIsClosed()
{
    QComboBox *box = m_form->control<QComboBox>(QStringLiteral("cbLineRole"));
    QVERIFY(box);
    QCOMPARE(box->count(), 2);
    // The role constants double as item indexes, so their order in the box must match their
    // values.
    QCOMPARE(box->itemText(chip::MainRole), QStringLiteral("主局"));
    QCOMPARE(box->itemText(chip::StandbyRole), QStringLiteral("予備局"));
    // A new form starts in the main role.
    QCOMPARE(m_form->state().LineRole, int(chip::MainRole));

    // Setting the index and then emitting activated imitates the operator's choice; only the emit
    // should update the stored role.
    box->setCurrentIndex(chip::StandbyRole);
    emit box->activated(chip::StandbyRole);
    QCOMPARE(m_form->state().LineRole, int(chip::StandbyRole));

    // Open succeeded (bOpen off, bClose on), then the close was done.
    m_form->setReaderButtons(false, true);
    QVERIFY(!box->isEnabled());
    m_form->setReaderButtons(true, false);
    // After the close, the box is enabled again and a new choice is stored.
    QVERIFY(box->isEnabled());
    box->setCurrentIndex(chip::MainRole);
    emit box->activated(chip::MainRole);
    QCOMPARE(m_form->state().LineRole, int(chip::MainRole));
}

void TstMainWindow::radioGroupSelection_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("silently");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("clicks");

    // The columns are start index, requested index, whether the silent setter is used, resulting
    // index, and itemClicked signals seen. Only a real change to a valid item through setItemIndex
    // signals.
    QTest::newRow("none to item") << -1 << 2 << false << 2 << 1;
    QTest::newRow("item to other item") << 0 << 3 << false << 3 << 1;
    QTest::newRow("same item") << 1 << 1 << false << 1 << 0;
    QTest::newRow("item to none") << 2 << -1 << false << -1 << 0;
    // Values below -1 clamp to -1, meaning no selection.
    QTest::newRow("below -1 selects none") << 2 << -5 << false << -1 << 0;
    // 7 is past the last index, 3 of the four items, so the group clamps to 3. That is a change
    // from -1 and signals once.
    QTest::newRow("past the end selects the last") << -1 << 7 << false << 3 << 1;
    QTest::newRow("silently") << -1 << 0 << true << 0 << 0;
    // The silent setter clamps the same way but never emits.
    QTest::newRow("silently past the end") << 0 << 9 << true << 3 << 0;
}

void TstMainWindow::radioGroupSelection()
{
    QFETCH(int, start);
    QFETCH(int, value);
    QFETCH(bool, silently);
    QFETCH(int, expected);
    QFETCH(int, clicks);

    // Four items give valid indexes 0 to 3.
    TRadioGroup group(QStringLiteral("MySQL"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                               QStringLiteral("d")},
                      1);
    group.setItemIndexSilently(start);
    // The spy is created after the start index is set, so it counts only the call under test and
    // the click below.
    QSignalSpy clicked(&group, &TRadioGroup::itemClicked);
    if (silently)
        group.setItemIndexSilently(value);
    else
        group.setItemIndex(value);
    QCOMPARE(group.itemIndex(), expected);
    QCOMPARE(clicked.count(), clicks);
    for (int i = 0; i < group.count(); ++i)
        QCOMPARE(group.button(i)->isChecked(), i == expected);

    // The operator's click on another item always runs the handler.
    const int other = expected == 0 ? 1 : 0;
    group.button(other)->click();
    QCOMPARE(group.itemIndex(), other);
    // The operator's click adds exactly one signal, whatever the setters did before.
    QCOMPARE(clicked.count(), clicks + 1);
}

void TstMainWindow::maskedTimeEdit_data()
{
    QTest::addColumn<QString>("keys"); // '<' stands for Backspace, '>' for Delete at the start
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing typed") << QString() << QStringLiteral("  :  :  ");
    // Digits fill the slots left to right, and the colons are skipped over automatically.
    QTest::newRow("five minutes") << QStringLiteral("000500") << QStringLiteral("00:05:00");
    QTest::newRow("with colons") << QStringLiteral("00:05:00") << QStringLiteral("00:05:00");
    QTest::newRow("partly typed") << QStringLiteral("0005") << QStringLiteral("00:05:  ");
    // Non-digits are dropped, so 1, 2 and 3 fill the first three slots and the rest stay blank.
    QTest::newRow("letters ignored") << QStringLiteral("1a2b3") << QStringLiteral("12:3 :  ");
    // The seventh digit has no slot left and is discarded.
    QTest::newRow("too many digits") << QStringLiteral("1234567") << QStringLiteral("12:34:56");
    QTest::newRow("backspace blanks a digit") << QStringLiteral("123<") << QStringLiteral("12:  :  ");
    // Two backspaces blank both digits and leave the cursor at the start, where 9 then lands.
    QTest::newRow("backspace steps back over the colon") << QStringLiteral("12<<9") << QStringLiteral("9 :  :  ");
    // Delete at position 0 blanks only the first digit; the others keep their places.
    QTest::newRow("delete") << QStringLiteral("123456>") << QStringLiteral(" 2:34:56");
}

void TstMainWindow::maskedTimeEdit()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);

    TMaskEdit *edit = m_form->ui().MkElptime;
    m_form->show();
    edit->setFocus();
    // Typing always starts from the first slot, whatever cursor position showing the window left.
    edit->setCursorPosition(0);
    for (const QChar c : keys) {
        if (c == QLatin1Char('<')) {
            QTest::keyClick(edit, Qt::Key_Backspace);
        } else if (c == QLatin1Char('>')) {
            // Delete is always pressed at the start, wherever the typing left the cursor.
            edit->setCursorPosition(0);
            QTest::keyClick(edit, Qt::Key_Delete);
        } else {
            QTest::keyClicks(edit, QString(c));
        }
    }
    QCOMPARE(edit->text(), text);
    // Whatever keys were pressed, the template keeps its fixed eight characters.
    QCOMPARE(edit->text().size(), 8);

    // Pasting over the template cannot break it.
    edit->selectAll();
    // Inserting over a full selection must leave the text unchanged, even when it is still the
    // empty template.
    edit->insert(QStringLiteral("123"));
    QCOMPARE(edit->text(), text);
}

void TstMainWindow::maskedTimeEditReportsEnter()
{
    TMaskEdit *edit = m_form->ui().MkElptime;
    m_form->show();
    edit->setFocus();
    QSignalSpy entered(edit, &QLineEdit::returnPressed);
    QTest::keyClicks(edit, QStringLiteral("0005"));
    // Typing digits alone does not report Enter; only the Return key below does.
    QCOMPARE(entered.count(), 0);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(entered.count(), 1);
    // Return neither completes nor clears a partly typed time.
    QCOMPARE(edit->text(), QStringLiteral("00:05:  "));
}

void TstMainWindow::windowFitsTheScreen_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("design") << TForm5::DesignSize;
    // 1366 x 768 less title bar and panel, at 100 % and at 125 % (1093 x 614).
    QTest::newRow("1366x768 at 100 %") << QSize(682, 700);
    QTest::newRow("1366x768 at 125 %") << QSize(682, 540);
    QTest::newRow("smallest") << TForm5::SmallestSize;
    // This row is larger than the design size in both directions, so every anchor stretches
    // instead of shrinking.
    QTest::newRow("wide and tall") << QSize(1300, 1000);
}

void TstMainWindow::windowFitsTheScreen()
{
    QFETCH(QSize, size);
    m_form->show();
    // The test waits until the window is exposed, so the geometry recorded next is the shown
    // layout.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(m_form->size(), TForm5::DesignSize);
    QMap<QWidget *, QRect> design;
    // Each child's design geometry is recorded by pointer for the round trip at the end.
    for (QWidget *w : m_form->findChildren<QWidget *>())
        design.insert(w, w->geometry());

    m_form->resize(size);
    // QTRY_COMPARE polls, because the window system may apply the resize after resize() returns.
    QTRY_COMPARE(m_form->size(), size);
    // dy is negative when shrinking: a row 100 pixels shorter than the design gives dy = -100 and
    // memos 400 high.
    const int dy = size.height() - TForm5::DesignSize.height();
    const TForm5Ui &ui = m_form->ui();
    // The memos take the change of height; the grids and panels follow.
    QCOMPARE(ui.mTag->height(), 500 + dy);
    QCOMPARE(ui.mTmr->height(), 500 + dy);
    // At the design size the two memos are 330 and 336 wide. Together they absorb the whole width
    // change, but how it is split between them is not checked.
    QCOMPARE(ui.mTag->width() + ui.mTmr->width(), 330 + 336 + size.width() - TForm5::DesignSize.width());
    // bottom() is y + height - 1, so this pins the strip to the window's bottom edge.
    QCOMPARE(ui.Status->geometry().bottom(), size.height() - 1);
    QCOMPARE(ui.Status->width(), size.width());
    // Everything under the frames moved down with the bottom edge, nothing overlaps the strip.
    QCOMPARE(ui.Label9->y(), 604 + dy);
    QCOMPARE(ui.RGdb->y(), 598 + dy);
    QVERIFY(ui.mTag->mapTo(m_form.get(), QPoint(0, ui.mTag->height())).y() < ui.lTime->y());
    for (QWidget *w : m_form->findChildren<QWidget *>()) {
        // Hidden widgets and separate top-level windows are skipped; only what is shown inside the
        // form is checked.
        if (!w->isVisible() || w->isWindow())
            continue;
        const QRect inWindow(w->mapTo(m_form.get(), QPoint(0, 0)), w->size());
        QVERIFY2(m_form->rect().contains(inWindow), qPrintable(w->objectName()));
        // Only direct children of the form are checked against the strip; nested widgets are
        // covered by their parents.
        if (w->parentWidget() == m_form.get() && w != ui.Status)
            QVERIFY2(inWindow.bottom() < ui.Status->y(), qPrintable(w->objectName()));
    }
    // Even at the smallest size, the grid and the processing memo keep more than 50 pixels of
    // height.
    for (QWidget *w : {static_cast<QWidget *>(ui.DBGrid1), static_cast<QWidget *>(ui.Memo1)})
        QVERIFY(w->height() > 50);

    // Back at the design size every control is where the design puts it.
    m_form->resize(TForm5::DesignSize);
    QTRY_COMPARE(m_form->size(), TForm5::DesignSize);
    for (auto it = design.cbegin(); it != design.cend(); ++it)
        QVERIFY2(it.key()->geometry() == it.value(), qPrintable(it.key()->objectName()));
}

// QTEST_MAIN provides the application object these widget tests need. The moc include is required
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
