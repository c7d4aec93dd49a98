// The minimum lap editor on the demo race database, and the tournament area
// and minimum-lap panel wired by their binder on real widgets.

#include "RecordingDialogService.h"
#include "TestRaceDb.h"

#include "core/Cp932.h"
#include "database/TDM1.h"
#include "database/TournamentInfo.h"
#include "core/StationState.h"
#include "window/TMaskEdit.h"
#include "window/bind/TournamentBinder.h"
#include "tools/MinLapEditor.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

// Men and Women name class codes 1 and 2 of the demo master, and each expected memo line is a
// class name, a slash, then that class's stored minimum lap, with nothing after the slash when it
// is empty.
const QString Men = QStringLiteral("一般男子");
const QString Women = QStringLiteral("一般女子");

} // namespace

// Each case builds its own TDM1 and StationState, so the database is the only state shared between
// cases, and init resets it before every case.
class TestMinLap final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void enterStoresTheText_data();
    void enterStoresTheText();
    void otherKeysDoNothing_data();
    void otherKeysDoNothing();
    void classNotInMaster_data();
    void classNotInMaster();
    void classNameWithQuote_data();
    void classNameWithQuote();
    void classCodeAbove200();

    void panelOnRealWidgets();

private:
    // The brackets keep an empty MINLAP and trailing mask blanks visible in comparisons: after
    // init, class 2 reads "[]" and a partly typed lap reads "[00:05:  ]".
    QString minLapOf(int code) { return m_db->value(QStringLiteral("select concat('[', MINLAP, ']') from CS_MASTER where CCODE=%1").arg(code)); }

    // Created once for the whole run; init restores its rows rather than building a new database.
    std::unique_ptr<TestRaceDb> m_db;
};

void TestMinLap::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>(true);
}

// Every case starts from the demo's minimum laps.
void TestMinLap::init()
{
    // Classes other than 1, 2 and 11 are dropped from both CS_MASTER and env, so codes 3 and 250,
    // inserted by later cases, never leak into the next one. Class 11 keeps a lap but never
    // appears in the memo lists expected for game 202612130.
    m_db->exec(QStringLiteral("UPDATE CS_MASTER SET MINLAP='00:00:30' WHERE CCODE IN (1, 11);\n"
                              "UPDATE CS_MASTER SET MINLAP='' WHERE CCODE=2;\n"
                              "DELETE FROM CS_MASTER WHERE CCODE NOT IN (1, 2, 11);\n"
                              "DELETE FROM env WHERE `class` NOT IN (1, 2, 11)"));
}

// Each row gives the key pressed, the class name and the mask text passed in, the class code that
// should receive the text, and the memo expected after the reload.
void TestMinLap::enterStoresTheText_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("memo");

    // Women's line ends at the slash because init leaves code 2's MINLAP empty.
    QTest::newRow("five minutes, Return") << int(Qt::Key_Return) << Men << "00:05:00" << 1
                                          << QStringList{Men + "/00:05:00", Women + "/"};
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Women << "01:02:03" << 2
                                  << QStringList{Men + "/00:00:30", Women + "/01:02:03"};
    // A partly typed mask is stored with its blanks.
    QTest::newRow("partly typed") << int(Qt::Key_Return) << Men << "00:05:  " << 1
                                  << QStringList{Men + "/00:05:  ", Women + "/"};
    // An untouched mask still holds its colons, and those eight characters are stored exactly as
    // they are, not as an empty value.
    QTest::newRow("nothing typed") << int(Qt::Key_Return) << Men << "  :  :  " << 1
                                   << QStringList{Men + "/  :  :  ", Women + "/"};
}

void TestMinLap::enterStoresTheText()
{
    QFETCH(int, key);
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(int, code);
    QFETCH(QStringList, memo);
    // GameCode picks the tournament whose classes are reloaded into the memo, as the last line of
    // the Qedit query shows.
    TDM1 dm;
    StationState state;
    state.GameCode = QStringLiteral("202612130");
    MinLapEditor editor(dm, state);
    // The editor emits twice on Enter: an empty list that clears the memo, then the reloaded
    // lines.
    QSignalSpy shown(&editor, &MinLapEditor::minLapLinesChanged);

    editor.MkElptimeKeyDown(key, className, text);

    QCOMPARE(minLapOf(code), QLatin1Char('[') + text + QLatin1Char(']'));
    // The text reaches StationState as well as CS_MASTER.
    QCOMPARE(state.minLapOf(code), text);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(0).at(0).toStringList(), QStringList()); // Memo1 cleared before the update
    QCOMPARE(shown.at(1).at(0).toStringList(), memo);
    // Only the chosen class changed; the relay's class shares nothing with it.
    QCOMPARE(minLapOf(11), QStringLiteral("[00:00:30]"));
    // The reload query is left open in dm.Qedit and filtered by game code and rank 1.
    QCOMPARE(dm.Qedit.lines().last(), QStringLiteral("where tcode = '202612130' and rank=1"));
    QVERIFY(dm.Qedit.isOpen());
}

void TestMinLap::otherKeysDoNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("digit") << int(Qt::Key_5);
    QTest::newRow("Tab") << int(Qt::Key_Tab);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
    QTest::newRow("Backspace") << int(Qt::Key_Backspace);
}

// A fresh StationState has no minimum laps until a reload fills it, so the empty state.minLapOf(1)
// shows no reload took place. The empty Qedit shows no query ran either.
void TestMinLap::otherKeysDoNothing()
{
    QFETCH(int, key);
    TDM1 dm;
    StationState state;
    state.GameCode = QStringLiteral("202612130");
    MinLapEditor editor(dm, state);
    QSignalSpy shown(&editor, &MinLapEditor::minLapLinesChanged);

    editor.MkElptimeKeyDown(key, Men, QStringLiteral("00:05:00"));

    QCOMPARE(minLapOf(1), QStringLiteral("[00:00:30]"));
    QCOMPARE(state.minLapOf(1), QString());
    QCOMPARE(shown.size(), 0);
    QVERIFY(dm.Qedit.lines().isEmpty());
}

void TestMinLap::classNotInMaster_data()
{
    QTest::addColumn<QString>("className");
    QTest::newRow("unknown name") << QStringLiteral("存在しない部");
    QTest::newRow("no class chosen") << QString();
    // The class is matched on its whole name: "一般男子A" does not match 一般男子.
    QTest::newRow("name with trailing text") << Men + QStringLiteral("A");
}

void TestMinLap::classNotInMaster()
{
    QFETCH(QString, className);
    // Snapshot of every master row, to prove that nothing at all was written.
    const QStringList before = m_db->rows(QStringLiteral("select CCODE, MINLAP from CS_MASTER order by CCODE"));
    TDM1 dm;
    StationState state;
    state.GameCode = QStringLiteral("202612130");
    // This preset is discarded, because the reload rewrites the whole table from the database and
    // class 1 comes back as 00:00:30.
    state.setMinLap(1, QStringLiteral("00:07:00"));
    MinLapEditor editor(dm, state);
    QSignalSpy shown(&editor, &MinLapEditor::minLapLinesChanged);

    editor.MkElptimeKeyDown(Qt::Key_Return, className, QStringLiteral("00:05:00"));

    QCOMPARE(m_db->rows(QStringLiteral("select CCODE, MINLAP from CS_MASTER order by CCODE")), before);
    // The list is reloaded as usual, which also brings back the stored values.
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(1).at(0).toStringList(), (QStringList{Men + "/00:00:30", Women + "/"}));
    // Slot index is the code minus one, so code 1 goes in slot 0. Code 2 stays empty since its
    // MINLAP is empty, and code 11 (slot 10) stays empty because it is not in this game's list.
    std::array<QString, 200> expected{};
    expected[0] = QStringLiteral("00:00:30");
    QCOMPARE(state.MinLapByClass, expected);
}

void TestMinLap::classNameWithQuote_data()
{
    // Each name holds a character that can end or escape an SQL string literal; it must still
    // select only its own class.
    QTest::addColumn<QString>("className");
    QTest::newRow("quote") << QStringLiteral("O'Brien組");
    QTest::newRow("quote at the end") << QStringLiteral("選抜'");
    QTest::newRow("backslash") << QStringLiteral("A\\B部");
}

void TestMinLap::classNameWithQuote()
{
    QFETCH(QString, className);
    // As the result programs store it: code page 932 bytes (a backslash is 0x5C).
    m_db->exec(QStringLiteral("INSERT INTO CS_MASTER VALUES (3, 0x%1, '')")
                   .arg(QString::fromLatin1(toCp932(className).toHex())));
    // The env row puts class 3 in game 202612130 at rank 1, so it shows in the reloaded memo after
    // Men and Women.
    m_db->exec(QStringLiteral("INSERT INTO env (tcode, `class`, `rank`, lapn, relayn, `1lapn`) VALUES "
                              "('202612130', 3, 1, 1, 0, 1)"));
    TDM1 dm;
    StationState state;
    state.GameCode = QStringLiteral("202612130");
    MinLapEditor editor(dm, state);
    QSignalSpy shown(&editor, &MinLapEditor::minLapLinesChanged);

    editor.MkElptimeKeyDown(Qt::Key_Return, className, QStringLiteral("00:05:00"));

    QCOMPARE(minLapOf(3), QStringLiteral("[00:05:00]"));
    // Class 1 is unchanged, so the quote did not widen the update to other rows.
    QCOMPARE(minLapOf(1), QStringLiteral("[00:00:30]"));
    QCOMPARE(state.minLapOf(3), QStringLiteral("00:05:00"));
    QCOMPARE(shown.at(1).at(0).toStringList(),
             (QStringList{Men + "/00:00:30", Women + "/", className + "/00:05:00"}));
}

// The class table in StationState has 200 slots, and code 250 would need slot 249.
void TestMinLap::classCodeAbove200()
{
    m_db->exec(QStringLiteral("INSERT INTO CS_MASTER VALUES (250, 'ゲスト部', '');\n"
                              "INSERT INTO env (tcode, `class`, `rank`, lapn, relayn, `1lapn`) VALUES "
                              "('202612130', 250, 1, 1, 0, 1)"));
    TDM1 dm;
    StationState state;
    state.GameCode = QStringLiteral("202612130");
    MinLapEditor editor(dm, state);
    QSignalSpy shown(&editor, &MinLapEditor::minLapLinesChanged);

    editor.MkElptimeKeyDown(Qt::Key_Return, QStringLiteral("ゲスト部"), QStringLiteral("00:01:00"));

    // Stored for the class, but the table has no place for its code.
    QCOMPARE(minLapOf(250), QStringLiteral("[00:01:00]"));
    // The memo still lists the class, last, with its new lap.
    QCOMPARE(shown.at(1).at(0).toStringList().last(), QStringLiteral("ゲスト部/00:01:00"));
    std::array<QString, 200> expected{};
    expected[0] = QStringLiteral("00:00:30");
    // Only the code-1 slot from the reload is filled; nothing is written past the table for code
    // 250.
    QCOMPARE(state.MinLapByClass, expected);
}

void TestMinLap::panelOnRealWidgets()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // bindTournament receives only the window, and the two line edits and three buttons share
    // types, so the object names set here are what tell the widgets apart.
    const auto add = [&](QWidget *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        layout->addWidget(w);
        return w;
    };
    auto *code = static_cast<QLineEdit *>(add(new QLineEdit, "eTCode"));
    auto *name = static_cast<QLineEdit *>(add(new QLineEdit, "eTName"));
    auto *refresh = static_cast<QPushButton *>(add(new QPushButton, "bTikiInfoUpdate"));
    auto *setCode = static_cast<QPushButton *>(add(new QPushButton, "bManual"));
    auto *showPanel = static_cast<QPushButton *>(add(new QPushButton, "CuteButton6"));
    auto *panel = static_cast<QFrame *>(add(new QFrame, "Panel2"));
    auto *panelLayout = new QVBoxLayout(panel);
    auto *classes = new QComboBox(panel);
    classes->setObjectName(QStringLiteral("cbClass1"));
    classes->setEditable(true);
    // The mask template has six digit places around two colons; typed digits skip the colons, and
    // unfilled places show as spaces.
    auto *minLap = new TMaskEdit(QStringLiteral("00:00:00"), panel);
    minLap->setObjectName(QStringLiteral("MkElptime"));
    auto *memo = new QPlainTextEdit(panel);
    memo->setObjectName(QStringLiteral("Memo1"));
    for (QWidget *w : QWidgetList{classes, minLap, memo})
        panelLayout->addWidget(w);

    TDM1 dm;
    StationState state;
    RecordingDialogService dialogs;
    TournamentInfo info(dm, state, dialogs, [] { return false; });
    MinLapEditor editor(dm, state);
    // From here on the test drives only the widgets.
    bindTournament(window, info, editor, dialogs);
    window.show();

    // The refresh fills the code and name, a class list led by an empty item, and the memo,
    // leaving no class chosen.
    refresh->click();
    QCOMPARE(code->text(), QStringLiteral("202612130"));
    QCOMPARE(name->text(), QStringLiteral("第12回 ラピックス市民マラソン"));
    // Three items: the empty one, then Men and Women.
    QCOMPARE(classes->count(), 3);
    QCOMPARE(classes->itemText(0), QString());
    QCOMPARE(classes->itemText(1), Men);
    QCOMPARE(classes->currentText(), QString());
    QCOMPARE(memo->toPlainText(), Men + "/00:00:30\n" + Women + "/");

    // Typing alone stores nothing; Enter stores the text with its blanks.
    classes->setCurrentIndex(1);
    minLap->setCursorPosition(0);
    // Four digits fill hours and minutes from position 0, leaving the seconds blank: "00:05:  ".
    QTest::keyClicks(minLap, QStringLiteral("0005"));
    QCOMPARE(minLap->text(), QStringLiteral("00:05:  "));
    QCOMPARE(minLapOf(1), QStringLiteral("[00:00:30]"));
    QTest::keyClick(minLap, Qt::Key_Return);
    QCOMPARE(minLapOf(1), QStringLiteral("[00:05:  ]"));
    QCOMPARE(memo->toPlainText(), Men + "/00:05:  \n" + Women + "/");

    // A name typed into the box counts as much as a chosen one.
    classes->setEditText(Women);
    // The mask keeps its text and cursor, so "00" completes the seconds, giving "00:05:00".
    QTest::keyClicks(minLap, QStringLiteral("00"));
    QCOMPARE(minLap->text(), QStringLiteral("00:05:00"));
    QTest::keyClick(minLap, Qt::Key_Enter);
    QCOMPARE(minLapOf(2), QStringLiteral("[00:05:00]"));
    // Only class 2 changed; class 1 keeps its partly typed lap.
    QCOMPARE(memo->toPlainText(), Men + "/00:05:  \n" + Women + "/00:05:00");

    code->setText(QStringLiteral("202612140"));
    // bManual applies the typed code, which changes the name shown and StationState's GameCode.
    setCode->click();
    QCOMPARE(name->text(), QStringLiteral("ラピックス駅伝大会"));
    QCOMPARE(code->text(), QStringLiteral("202612140"));
    QCOMPARE(state.GameCode, QStringLiteral("202612140"));

    panel->hide();
    // CuteButton6 brings back the hidden Panel2.
    showPanel->click();
    QVERIFY(panel->isVisible());
    // No error dialog was raised at any step.
    QVERIFY(dialogs.errors.isEmpty());
}

QTEST_MAIN(TestMinLap)
#include "tst_minlap.moc"
