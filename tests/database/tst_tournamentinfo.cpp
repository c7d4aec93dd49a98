// Refresh and Set by hand of the running tournament, on the demo race database.

#include "RecordingDialogService.h"
#include "TestRaceDb.h"

#include "core/DatabaseError.h"
#include "database/TDM1.h"
#include "database/TournamentInfo.h"
#include "tools/MinLapEditor.h"
#include "core/StationState.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The demo data's running tournament, which refresh picks from execinfo row 1, and the relay that
// cases switch to.
const QString Marathon = QStringLiteral("202612130");
const QString MarathonName = QStringLiteral("第12回 ラピックス市民マラソン");
const QString Relay = QStringLiteral("202612140");
const QString RelayName = QStringLiteral("ラピックス駅伝大会");

// What the window would show, collected from the signals.
struct Shown
{
    // Each spy records every emission of one TournamentInfo signal from construction on.
    explicit Shown(TournamentInfo &info)
        : code(&info, &TournamentInfo::codeShown), name(&info, &TournamentInfo::nameShown),
          classes(&info, &TournamentInfo::classListChanged), memo(&info, &TournamentInfo::minLapLinesChanged)
    {
    }
    // Takes the first argument of the last emission as a string list, or an empty list if the
    // signal never fired.
    QStringList classItems() const { return classes.isEmpty() ? QStringList() : classes.last().at(0).toStringList(); }
    QStringList memoLines() const { return memo.isEmpty() ? QStringList() : memo.last().at(0).toStringList(); }

    QSignalSpy code, name, classes, memo;
};

// The table holds 200 slots, and a class code goes to slot code - 1, so codes must be 1 to 200.
// For example {{11, t}} fills table[10] and leaves the rest empty, matching the layout of
// StationState::MinLapByClass.
std::array<QString, 200> minLapsWith(std::initializer_list<std::pair<int, QString>> entries)
{
    std::array<QString, 200> table{};
    for (const auto &[code, text] : entries)
        table[code - 1] = text;
    return table;
}

} // namespace

class TestTournamentInfo final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void refreshDemoTournament();
    void refreshRelay();
    void refreshWithoutNewTournament_data();
    void refreshWithoutNewTournament();
    void twoRefreshesGiveTheSameLists();
    void envClassWithoutMasterRow();
    void classCodeAbove200();
    void minLapsAreNeverCleared();
    void failingStatementKeepsWhatWasDone();
    void setByHand_data();
    void setByHand();
    void codePage932TextRoundTrips();
    void textTheDatabaseCannotHold();

private:
    // One database for all cases. init() brings back the demo rows before each case.
    std::unique_ptr<TestRaceDb> m_db;
    QString m_demo;
    RecordingDialogService m_dialogs;
};

void TestTournamentInfo::initTestCase()
{
    // demo.sql is read once from LAPIX_SOURCE_DIR. Every line except SET NAMES is kept, each
    // followed by a newline.
    m_db = std::make_unique<TestRaceDb>(true);
    QFile demo(qEnvironmentVariable("LAPIX_SOURCE_DIR") + QStringLiteral("/schema/demo.sql"));
    QVERIFY(demo.open(QIODevice::ReadOnly));
    // The connector sets the character set itself and refuses SET NAMES.
    for (const QString &line : QString::fromUtf8(demo.readAll()).split(QLatin1Char('\n')))
        if (!line.startsWith(QLatin1String("SET NAMES")))
            m_demo += line + QLatin1Char('\n');
}

// Every case starts from the demo data.
void TestTournamentInfo::init()
{
    // Empties the twelve tables and replays the demo script, so rows one case changes do not reach
    // the next.
    QString clear;
    for (const char *table : {"execinfo", "tiki", "CS_MAIN", "CS_MASTER", "env", "result", "relaymember",
                              "tagid_zek", "tag_st", "tag", "tag_data", "tag_rec"})
        clear += QStringLiteral("DELETE FROM %1;\n").arg(QLatin1String(table));
    m_db->exec(clear + m_demo);
}

void TestTournamentInfo::refreshDemoTournament()
{
    TDM1 dm;
    StationState state;
    TournamentInfo info(dm, state, m_dialogs, [] { return false; });
    Shown shown(info);

    // Refresh reads the current tournament and then reloads the class list and Memo1 for it.
    info.bTikiInfoUpdateClick();

    QCOMPARE(state.GameCode, Marathon);
    QCOMPARE(state.GameName, MarathonName);
    QCOMPARE(state.EventKind, 1);
    QCOMPARE(state.MidCount, 0);
    QCOMPARE(shown.code.size(), 1);
    QCOMPARE(shown.code.at(0).at(0).toString(), Marathon);
    QCOMPARE(shown.name.size(), 1);
    QCOMPARE(shown.name.at(0).at(0).toString(), MarathonName);
    // CS_MAIN lists class 2 before class 1: the list follows the class codes.
    QCOMPARE(shown.classes.size(), 1);
    // The first item is always empty, and the names follow in class-code order.
    QCOMPARE(shown.classItems(), (QStringList{QString(), QStringLiteral("一般男子"), QStringLiteral("一般女子")}));
    // Memo1 is cleared first, then filled; an empty MINLAP shows as name and "/".
    QCOMPARE(shown.memo.size(), 2);
    QCOMPARE(shown.memo.at(0).at(0).toStringList(), QStringList());
    QCOMPARE(shown.memoLines(), (QStringList{QStringLiteral("一般男子/00:00:30"), QStringLiteral("一般女子/")}));
    // Only class 1 gets a minimum lap, because class 2's empty MINLAP leaves its slot empty.
    QCOMPARE(state.MinLapByClass, minLapsWith({{1, QStringLiteral("00:00:30")}}));

    // The tournament code is written into Qclass's WHERE as a literal.
    QCOMPARE(dm.Qclass.lines(),
             (QStringList{QStringLiteral("SELECT A.CCODE AS CODE,"), QStringLiteral("B.CNAME AS NAME "),
                          QStringLiteral("FROM CS_MAIN A,"), QStringLiteral("CS_MASTER B"),
                          QStringLiteral("WHERE A.tcode='202612130' AND "),
                          QStringLiteral("A.CCODE=B.CCODE order by a.ccode")}));
    QCOMPARE(dm.Qedit.lines(),
             (QStringList{QStringLiteral("select a.class,b.ccode,b.cname,b.minlap from env a"),
                          QStringLiteral("left join cs_master b"), QStringLiteral("on a.class=b.ccode"),
                          QStringLiteral("where tcode = '202612130' and rank=1")}));
    // qList and Qclass are closed after use, while Qedit stays open.
    QVERIFY(!dm.qList.isOpen());
    QVERIFY(!dm.Qclass.isOpen());
    QVERIFY(dm.Qedit.isOpen()); // left for the next user of Qedit to clear
}

void TestTournamentInfo::refreshRelay()
{
    // Points execinfo row 1 at the relay before dm reads it.
    m_db->exec(QStringLiteral("UPDATE execinfo SET tcode='202612140' WHERE num=1"));
    TDM1 dm;
    StationState state;
    TournamentInfo info(dm, state, m_dialogs, [] { return false; });
    Shown shown(info);

    info.bTikiInfoUpdateClick();

    QCOMPARE(state.GameCode, Relay);
    QCOMPARE(state.GameName, RelayName);
    QCOMPARE(state.EventKind, 10);
    QCOMPARE(shown.classItems(), (QStringList{QString(), QStringLiteral("駅伝一般の部")}));
    QCOMPARE(shown.memoLines(), QStringList{QStringLiteral("駅伝一般の部/00:00:30")});
    // The relay's class 11 fills slot 10.
    QCOMPARE(state.MinLapByClass, minLapsWith({{11, QStringLiteral("00:00:30")}}));
}

void TestTournamentInfo::refreshWithoutNewTournament_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("eventKind");
    QTest::addColumn<int>("midCount");

    // The station holds the relay; the changes leave nothing new to switch to.
    QTest::newRow("no execinfo row 1")
        << "DELETE FROM execinfo;\nINSERT INTO execinfo (num, tcode, upd) VALUES (2, '202612130', 0)" << 10 << 4;
    QTest::newRow("execinfo tcode empty") << "UPDATE execinfo SET tcode='' WHERE num=1" << 10 << 4;
    QTest::newRow("execinfo tcode null") << "UPDATE execinfo SET tcode=NULL WHERE num=1" << 10 << 4;
    QTest::newRow("code not in tiki") << "UPDATE execinfo SET tcode='999999999' WHERE num=1" << 10 << 4;
    // A tiki row without a name still gives its kind of event and intermediate points.
    QTest::newRow("tiki name empty")
        << "INSERT INTO tiki VALUES ('202612150', '', 5, 3);\nUPDATE execinfo SET tcode='202612150' WHERE num=1"
        << 5 << 3;
    QTest::newRow("tiki name null")
        << "INSERT INTO tiki VALUES ('202612150', NULL, 6, 2);\nUPDATE execinfo SET tcode='202612150' WHERE num=1"
        << 6 << 2;
}

void TestTournamentInfo::refreshWithoutNewTournament()
{
    QFETCH(QString, change);
    QFETCH(int, eventKind);
    QFETCH(int, midCount);
    m_db->exec(change);
    TDM1 dm;
    StationState state;
    // Seeds the state with the relay, as if an earlier refresh had loaded it.
    state.GameCode = Relay;
    state.GameName = RelayName;
    state.EventKind = 10;
    state.MidCount = 4;
    TournamentInfo info(dm, state, m_dialogs, [] { return false; });
    Shown shown(info);

    info.bTikiInfoUpdateClick();

    QCOMPARE(state.GameCode, Relay);
    QCOMPARE(state.GameName, RelayName);
    QCOMPARE(state.EventKind, eventKind);
    QCOMPARE(state.MidCount, midCount);
    // codeShown and nameShown never fire, so the displayed code and name stay as they were.
    QCOMPARE(shown.code.size(), 0);
    QCOMPARE(shown.name.size(), 0);
    // The lists are reloaded all the same, for the tournament still held.
    QCOMPARE(shown.classItems(), (QStringList{QString(), QStringLiteral("駅伝一般の部")}));
    QCOMPARE(shown.memoLines(), QStringList{QStringLiteral("駅伝一般の部/00:00:30")});
}

void TestTournamentInfo::twoRefreshesGiveTheSameLists()
{
    TDM1 dm;
    StationState state;
    TournamentInfo info(dm, state, m_dialogs, [] { return false; });
    Shown shown(info);

    info.bTikiInfoUpdateClick();
    const QStringList classes = shown.classItems();
    const QStringList memo = shown.memoLines();
    info.bTikiInfoUpdateClick();

    // Each refresh emits the class list once and Memo1 twice, once to clear and once to fill: 2
    // and 4 in all. Index 2 is the second refresh's clear.
    QCOMPARE(shown.classes.size(), 2);
    QCOMPARE(shown.classItems(), classes);
    QCOMPARE(shown.memo.size(), 4);
    QCOMPARE(shown.memo.at(2).at(0).toStringList(), QStringList());
    QCOMPARE(shown.memoLines(), memo);
    QCOMPARE(memo.size(), 2);
}

void TestTournamentInfo::envClassWithoutMasterRow()
{
    // Class 5 runs in the tournament but has no class master row; class 3 is
    // in the master but its env row is not of rank 1.
    m_db->exec(QStringLiteral("INSERT INTO env (tcode, `class`, `rank`, lapn, relayn, `1lapn`) VALUES "
                              "('202612130', 5, 1, 1, 0, 1), ('202612130', 3, 2, 1, 0, 1);\n"
                              "INSERT INTO CS_MASTER VALUES (3, '小学生', '00:02:00')"));
    TDM1 dm;
    StationState state;
    // The 00:09:00 preset for class 5 must survive, since its env row joins no master row and so
    // brings no MINLAP.
    state.setMinLap(5, QStringLiteral("00:09:00"));
    TournamentInfo info(dm, state, m_dialogs, [] { return false; });
    Shown shown(info);

    info.bTikiInfoUpdateClick();

    // The class with no master row shows as "/", with empty name and time. Class 3 does not
    // appear, since its env row has rank 2.
    QCOMPARE(shown.memoLines(),
             (QStringList{QStringLiteral("一般男子/00:00:30"), QStringLiteral("一般女子/"), QStringLiteral("/")}));
    QCOMPARE(state.MinLapByClass,
             minLapsWith({{1, QStringLiteral("00:00:30")}, {5, QStringLiteral("00:09:00")}}));
}

void TestTournamentInfo::classCodeAbove200()
{
    // Class 250 is placed in the master, in CS_MAIN and in env with rank 1, so it reaches both
    // lists.
    m_db->exec(QStringLiteral("INSERT INTO CS_MASTER VALUES (250, 'ゲスト部', '00:01:00');\n"
                              "INSERT INTO CS_MAIN VALUES ('202612130', 250);\n"
                              "INSERT INTO env (tcode, `class`, `rank`, lapn, relayn, `1lapn`) VALUES "
                              "('202612130', 250, 1, 1, 0, 1)"));
    TDM1 dm;
    StationState state;
    TournamentInfo info(dm, state, m_dialogs, [] { return false; });
    Shown shown(info);

    info.bTikiInfoUpdateClick();

    QCOMPARE(shown.classItems(), (QStringList{QString(), QStringLiteral("一般男子"), QStringLiteral("一般女子"),
                                              QStringLiteral("ゲスト部")}));
    QCOMPARE(shown.memoLines(), (QStringList{QStringLiteral("一般男子/00:00:30"), QStringLiteral("一般女子/"),
                                             QStringLiteral("ゲスト部/00:01:00")}));
    // Code 250 lies beyond the 200 slots. It is shown in both lists, but the table is unchanged.
    QCOMPARE(state.MinLapByClass, minLapsWith({{1, QStringLiteral("00:00:30")}}));
}

void TestTournamentInfo::minLapsAreNeverCleared()
{
    TDM1 dm;
    StationState state;
    TournamentInfo info(dm, state, m_dialogs, [] { return false; });
    info.bTikiInfoUpdateClick();
    // The tournament changes between the two refreshes, so the second one loads the relay.
    m_db->exec(QStringLiteral("UPDATE execinfo SET tcode='202612140' WHERE num=1"));

    info.bTikiInfoUpdateClick();

    QCOMPARE(state.GameCode, Relay);
    // Class 1's lap from the marathon stays beside the relay's class 11.
    QCOMPARE(state.MinLapByClass,
             minLapsWith({{1, QStringLiteral("00:00:30")}, {11, QStringLiteral("00:00:30")}}));
}

void TestTournamentInfo::failingStatementKeepsWhatWasDone()
{
    // Without env, the Memo1 query fails partway through refresh. The table is restored right
    // after the throw.
    m_db->exec(QStringLiteral("RENAME TABLE env TO env_away"));
    TDM1 dm;
    StationState state;
    TournamentInfo info(dm, state, m_dialogs, [] { return false; });
    Shown shown(info);

    QVERIFY_THROWS_EXCEPTION(DatabaseError, info.bTikiInfoUpdateClick());
    m_db->exec(QStringLiteral("RENAME TABLE env_away TO env"));

    // The code, the name and the class list set before the failure are kept.
    QCOMPARE(state.GameCode, Marathon);
    QCOMPARE(shown.name.size(), 1);
    QCOMPARE(shown.classItems(), (QStringList{QString(), QStringLiteral("一般男子"), QStringLiteral("一般女子")}));
    // Memo1 was cleared before the statement failed.
    QCOMPARE(shown.memo.size(), 1);
    QCOMPARE(shown.memoLines(), QStringList());
}

void TestTournamentInfo::setByHand_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("gameCode");
    QTest::addColumn<QString>("gameName");
    QTest::addColumn<int>("eventKind");

    const QString none;
    // This row also sets MIDNUM to 7, yet the manual set leaves MidCount at 0.
    QTest::newRow("relay") << "UPDATE tiki SET MIDNUM=7 WHERE tcode='202612140'" << Relay << Relay
                           << RelayName << 10;
    // "000000000" means no tournament, even where tiki holds that code.
    QTest::newRow("000000000") << "INSERT INTO tiki VALUES ('000000000', '練習', 3, 0)" << "000000000"
                               << Marathon << MarathonName << 1;
    // An unknown code, an empty code and a code containing a quote all keep the Marathon.
    QTest::newRow("unknown code") << none << "999999999" << Marathon << MarathonName << 1;
    QTest::newRow("empty") << none << "" << Marathon << MarathonName << 1;
    QTest::newRow("quote in the code") << none << "2026'1213" << Marathon << MarathonName << 1;
    // A tiki row with an empty name still sets EventKind to 5, while the code and name stay.
    QTest::newRow("tiki name empty") << "INSERT INTO tiki VALUES ('202612150', '', 5, 3)" << "202612150"
                                     << Marathon << MarathonName << 5;
}

void TestTournamentInfo::setByHand()
{
    QFETCH(QString, setup);
    QFETCH(QString, typed);
    QFETCH(QString, gameCode);
    QFETCH(QString, gameName);
    QFETCH(int, eventKind);
    if (!setup.isEmpty())
        m_db->exec(setup);
    TDM1 dm;
    StationState state;
    TournamentInfo info(dm, state, m_dialogs, [] { return false; });
    // The refresh comes first so the state holds the Marathon and its laps. Shown is built after
    // it, so only bManualClick's signals are counted.
    info.bTikiInfoUpdateClick();
    const auto minLaps = state.MinLapByClass;
    Shown shown(info);

    info.bManualClick(typed);

    QCOMPARE(state.GameCode, gameCode);
    QCOMPARE(state.GameName, gameName);
    QCOMPARE(state.EventKind, eventKind);
    QCOMPARE(shown.code.size(), 0); // eTCode keeps what was typed
    // nameShown fires only when the game name actually changes.
    QCOMPARE(shown.name.size(), gameCode == Marathon ? 0 : 1);
    if (!shown.name.isEmpty())
        QCOMPARE(shown.name.at(0).at(0).toString(), gameName);
    // Nothing else changes, and nothing is written.
    QCOMPARE(state.MidCount, 0);
    QCOMPARE(state.MinLapByClass, minLaps);
    QCOMPARE(shown.classes.size(), 0);
    QCOMPARE(shown.memo.size(), 0);
    // execinfo row 1 still holds the Marathon, so the manual set wrote nothing.
    QCOMPARE(m_db->value(QStringLiteral("select tcode from execinfo where num=1")), Marathon);
}

// Names that the result programs write as code page 932 bytes, with the Windows
// extensions, read, matched and written back by the station byte for byte.
void TestTournamentInfo::codePage932TextRoundTrips()
{
    // 一般① and ㎞Ⅱ㈱髙～: NEC row 13 and an IBM extension among them.
    m_db->exec(QStringLiteral("UPDATE CS_MASTER SET CNAME=0x88EA94CA8740 WHERE CCODE=1;\n"
                              "UPDATE CS_MASTER SET CNAME=0x87718755878AFBFC8160 WHERE CCODE=2;\n"
                              "UPDATE tiki SET TIKIMEI=0x874094CA8160 WHERE tcode='202612130'"));
    TDM1 dm;
    StationState state;
    TournamentInfo info(dm, state, m_dialogs, [] { return false; });
    Shown shown(info);
    info.bTikiInfoUpdateClick();

    QCOMPARE(state.GameName, QStringLiteral("①般～"));
    QCOMPARE(shown.classItems(), (QStringList{QString(), QStringLiteral("一般①"), QStringLiteral("㎞Ⅱ㈱髙～")}));
    QCOMPARE(shown.memoLines(),
             (QStringList{QStringLiteral("一般①/00:00:30"), QStringLiteral("㎞Ⅱ㈱髙～/")}));

    // The class is found by its name, so its minimum lap can be set.
    MinLapEditor editor(dm, state);
    editor.MkElptimeKeyDown(Qt::Key_Return, QStringLiteral("㎞Ⅱ㈱髙～"), QStringLiteral("00:02:00"));
    QCOMPARE(state.minLapOf(2), QStringLiteral("00:02:00"));
    // Only class 2's MINLAP changes, and both CNAME values keep their exact bytes.
    QCOMPARE(m_db->rows(QStringLiteral("SELECT CCODE, HEX(CNAME), MINLAP FROM CS_MASTER WHERE CCODE<3 ORDER BY CCODE")),
             (QStringList{QStringLiteral("1|88EA94CA8740|00:00:30"),
                          QStringLiteral("2|87718755878AFBFC8160|00:02:00")}));

    // Written back through the station, a name keeps its bytes.
    dm.qExec.clear();
    // Item 1 is the first class name, since item 0 is empty. It is concatenated into the statement
    // unquoted, and it must be stored with the same bytes as class 1's CNAME.
    dm.qExec.add(QStringLiteral("update tiki set TIKIMEI='") + shown.classItems().at(1) + QStringLiteral("'"));
    dm.qExec.add(QStringLiteral("where tcode='202612140'"));
    dm.qExec.execute();
    QCOMPARE(m_db->value(QStringLiteral("SELECT HEX(TIKIMEI) FROM tiki WHERE tcode='202612140'")),
             QStringLiteral("88EA94CA8740"));
}

// A code typed by the operator with characters outside code page 932 gets a
// message that says so, instead of the server's collation error.
void TestTournamentInfo::textTheDatabaseCannotHold()
{
    TDM1 dm;
    StationState state;
    TournamentInfo info(dm, state, m_dialogs, [] { return false; });
    info.bTikiInfoUpdateClick();
    try {
        // A typed code holding a character outside code page 932.
        info.bManualClick(QStringLiteral("2026😀1213"));
        QFAIL("no error");
    } catch (const DatabaseError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("「😀」はレースデータベースで扱えない文字です")),
                 qPrintable(e.message()));
    }
    // The code held before the failing call is kept.
    QCOMPARE(state.GameCode, Marathon);
    // The connection goes on serving.
    info.bManualClick(Relay);
    QCOMPARE(state.GameName, RelayName);
}

QTEST_GUILESS_MAIN(TestTournamentInfo)
#include "tst_tournamentinfo.moc"
