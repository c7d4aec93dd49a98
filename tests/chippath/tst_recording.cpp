// Recording of a passing: tag_rec rows, the timer memos, the execinfo stamp and
// the timer lines sent, against the private race database.

#include "ChipPathView.h"
#include "TestRaceDb.h"

#include "chippath/ChipPathDb.h"
#include "chippath/ReadContext.h"
#include "chippath/Recorder.h"
#include "chippath/TermResolver.h"
#include "core/DatabaseError.h"
#include "core/StationState.h"
#include "core/TimeValues.h"
#include "database/TDM1.h"

#include <QTest>

#include <memory>

namespace {

// The SQL strings below spell this game code literally, so they must match what init puts in
// GameCode.
const QString Game = QStringLiteral("202612130");

// One individual runner (chip 7001, bib 523), one relay runner (chip 7002, leg 2
// of entry 0015) and a bib with a leading zero (chip 7003).
const QString Chips = QStringLiteral(
    "INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES"
    " (7001,'523','1',7001,1,0),(7002,'2015','2',7002,2,0),(7003,'0123','3',7003,3,0);\n");
// Runner 523 in class 1 starts at 10:00:00.0000; the minimum-lap rows measure from this time when
// no earlier lap exists.
const QString Started = QStringLiteral(
    "INSERT INTO result (tcode,zek,class1,startedtime) VALUES ('202612130','523',1,'10:00:00.0000');\n");
// Leg 2 of relay entry 0015, in class 11, starts at 10:00:00.0000; chip 7002 reads as bib 2015.
const QString LegStarted = QStringLiteral(
    "INSERT INTO relaymember (tcode,zek,num,tmrzek,startedtime,class1)"
    " VALUES ('202612130','0015',2,'0015','10:00:00.0000',11);\n");

// Builds one tag_rec insert ending in a newline, so several calls concatenate with Started into
// one script.
QString rec(const QString &zek, const QString &term, const QString &time, int count)
{
    // The three-argument arg() fills %1 to %3 in a single pass, so a value that contains a
    // placeholder is not substituted again; the count then fills %4.
    return QStringLiteral("INSERT INTO tag_rec VALUES ('202612130','%1','%2','%3',%4,0,0);\n")
        .arg(zek, term, time)
        .arg(count);
}

} // namespace

// Each row seeds the database and the station, calls RecordPassing once, and checks the lines
// sent, both memos, the chip's tag_rec rows and the values the station keeps.
class TstRecording final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void recordPassing_data();
    void recordPassing();
    void stamp_data();
    void stamp();

private:
    void applyCarried(const QString &carried);

    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<TDM1> m_dm;
    StationState m_state;
    ChipPathView m_view;
    // Every line the recorder's send callback was given, in order.
    QStringList m_sent;
    // The time the recorder's clock callback returns; the stamp rows set it, and init resets it to
    // 12:00.
    QTime m_now;
    std::unique_ptr<ReadContext> m_rows;
    std::unique_ptr<ChipPathDb> m_chipDb;
    std::unique_ptr<TermResolver> m_terms;
    std::unique_ptr<Recorder> m_recorder;
};

void TstRecording::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_dm = std::make_unique<TDM1>();
    m_rows = std::make_unique<ReadContext>(*m_dm, m_state);
    m_chipDb = std::make_unique<ChipPathDb>(*m_dm, *m_rows);
    m_terms = std::make_unique<TermResolver>(*m_rows, m_state, m_view);
    // The send callback records each line and reports success; the clock callback returns m_now,
    // so each row controls the time.
    m_recorder = std::make_unique<Recorder>(
        *m_chipDb, m_state, m_view, *m_terms,
        [this](const QString &line) {
            m_sent << line;
            return true;
        },
        [this] { return m_now; });
}

void TstRecording::init()
{
    // Clears the five tables and the chips for every row; execinfo row 1 starts with upd 5, which
    // the unknown-chip stamp row expects to find unchanged.
    m_db->exec(QStringLiteral("DELETE FROM execinfo;\nDELETE FROM result;\nDELETE FROM relaymember;\n"
                              "DELETE FROM tagid_zek;\nDELETE FROM tag_rec;\n"
                              "INSERT INTO execinfo VALUES (1,'202612130',5);\n")
               + Chips);
    // Station state and view are reset to defaults, so flags and memos from one row never leak
    // into the next.
    m_state = StationState{};
    m_state.GameCode = Game;
    m_view = ChipPathView{};
    m_sent.clear();
    m_now = QTime(12, 0);
}

// "Name=value" pairs of the values the polling loop and the pairing left.
void TstRecording::applyCarried(const QString &carried)
{
    // Splits on spaces into name=value pairs; section(u'=', 1) keeps everything after the first
    // '='.
    for (const QString &pair : carried.split(u' ', Qt::SkipEmptyParts)) {
        const QString key = pair.section(u'=', 0, 0);
        const QString value = pair.section(u'=', 1);
        if (key == QLatin1String("ClassCountText"))
            m_state.ClassCountText = value;
        else if (key == QLatin1String("MidCount"))
            m_state.MidCount = value.toInt();
        else if (key == QLatin1String("LapTarget"))
            m_state.LapTarget = value.toInt();
        else if (key == QLatin1String("CurrentMaxRun"))
            m_state.CurrentMaxRun = value.toInt();
        else if (key == QLatin1String("PassingsPerLap"))
            m_state.PassingsPerLap = value.toInt();
        else if (key == QLatin1String("NextRunCount"))
            m_state.NextRunCount = value.toInt();
        else if (key == QLatin1String("RelayPassingsPerLap"))
            m_state.RelayPassingsPerLap = value.toInt();
        else
            QFAIL(qPrintable(QStringLiteral("unknown carried value ") + key));
    }
}

// eventKind is 1 for individual rows and 10 for relay rows; rows named "finish only" use mode 0
// and rows named "all but finish" use mode 1.
void TstRecording::recordPassing_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("eventKind");
    QTest::addColumn<int>("mode");
    // Space-separated tokens: CR and LF choose the line ending, FIN and ST turn on sending
    // finishes and starts.
    QTest::addColumn<QString>("boxes");
    QTest::addColumn<QString>("carried");
    // Minimum lap as hh:mm:ss, or empty.
    QTest::addColumn<QString>("minLap");
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<int>("passingMs");
    QTest::addColumn<QString>("term");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("memos");   // "mTmr:" / "mTmr2:" and the line
    QTest::addColumn<QStringList>("records"); // the chip's bib: term|time|count

    const int p = 37425678; // 10:23:45.678
    // The expected timer line for bib 523 at term C1 with count 05.
    const QString line = QStringLiteral(" 523 C1  10:23:45.6780 05");
    // The run time line: 10:23:45.678 less the 10:00:00 start is 23:45.678, which is shown to the
    // tenth as 23:45.6.
    const QString runTime = QStringLiteral(" 523 RT     23:45.6 01");
    const QString leg = QStringLiteral(" 2015 C1  10:23:45.6780 02");
    const QStringList none;
    // both expects the line in mTmr and in mTmr2; hidden expects it in mTmr2 only.
    const auto both = [](const QString &l) { return QStringList{QStringLiteral("mTmr:") + l, QStringLiteral("mTmr2:") + l}; };
    const auto hidden = [](const QString &l) { return QStringList{QStringLiteral("mTmr2:") + l}; };

    // The earlier C1 row has count 4, so this passing counts 5; with MidCount 5 it is a finish,
    // and the timer line and then the run time are sent, each ended by "\r".
    QTest::newRow("worked example: finish sends the timer line, then the run time")
        << Started + rec("523", "C1", "10:05:00.0000", 4) << 1 << 2 << "CR FIN" << "MidCount=5" << "" << 7001u << p
        << "C1" << QStringList{line + "\r", runTime + "\r"} << both(line)
        << QStringList{"C1|10:05:00.0000|4", "C1|10:23:45.6780|5"};
    // The same count 5 against MidCount 6 is a lap, so it is recorded and shown but nothing is
    // sent, even with FIN and ST on.
    QTest::newRow("lap before the finish: recorded, not sent")
        << Started + rec("523", "C1", "10:05:00.0000", 4) << 1 << 2 << "CR FIN ST" << "MidCount=6" << "" << 7001u << p
        << "C1" << none << both(line) << QStringList{"C1|10:05:00.0000|4", "C1|10:23:45.6780|5"};
    QTest::newRow("finish without the FINISH box: not sent")
        << Started << 1 << 2 << "CR ST" << "MidCount=1" << "" << 7001u << p << "C1" << none << both(line)
        << QStringList{"C1|10:23:45.6780|1"};
    // With CR and LF both on, each sent line ends in "\r\n"; with LF alone, in "\n".
    QTest::newRow("CR then LF")
        << Started << 1 << 2 << "CR LF FIN" << "MidCount=1" << "" << 7001u << p << "C1"
        << QStringList{line + "\r\n", runTime + "\r\n"} << both(line) << QStringList{"C1|10:23:45.6780|1"};
    QTest::newRow("LF only")
        << Started << 1 << 2 << "LF FIN" << "MidCount=1" << "" << 7001u << p << "C1"
        << QStringList{line + "\n", runTime + "\n"} << both(line) << QStringList{"C1|10:23:45.6780|1"};
    QTest::newRow("bib with a leading zero")
        << "INSERT INTO result (tcode,zek,class1,startedtime) VALUES ('202612130','0123',1,'10:00:00');\n" << 1 << 2
        << "CR FIN" << "MidCount=1" << "" << 7003u << p << "C1"
        << QStringList{" 0123 C1  10:23:45.6780 00\r", " 0123 RT     23:45.6 01\r"}
        << both(" 0123 C1  10:23:45.6780 00") << QStringList{"C1|10:23:45.6780|1"};
    QTest::newRow("finished bib: ?? recorded with its own count, never sent")
        << "INSERT INTO result (tcode,zek,class1,startedtime,FINISHTIME)"
           " VALUES ('202612130','523',1,'10:00:00.0000','10:20:00.0000');\n" + rec("523", "??", "10:21:00.0000", 1)
        << 1 << 2 << "CR FIN ST" << "MidCount=2" << "" << 7001u << p << "??" << none
        << both(" 523 ??  10:23:45.6780 01") << QStringList{"??|10:21:00.0000|1", "??|10:23:45.6780|2"};
    // An empty startedtime gives term C0, which is sent because ST is on.
    QTest::newRow("start sent with START on")
        << "INSERT INTO result (tcode,zek,class1,startedtime) VALUES ('202612130','523',1,'');\n" << 1 << 2 << "CR ST"
        << "MidCount=1" << "" << 7001u << p << "C0" << QStringList{" 523 C0  10:23:45.6780 01\r"}
        << both(" 523 C0  10:23:45.6780 01") << QStringList{"C0|10:23:45.6780|1"};
    QTest::newRow("start not sent with START off")
        << QString() << 1 << 2 << "CR FIN" << "MidCount=1" << "" << 7001u << p << "C0" << none
        << both(" 523 C0  10:23:45.6780 01") << QStringList{"C0|10:23:45.6780|1"};
    QTest::newRow("counted per bib and term")
        << Started + rec("523", "C0", "10:00:00.0000", 1) + rec("523", "C1", "10:05:00.0000", 1)
               + rec("523", "C1", "10:10:00.0000", 2) + rec("0600", "C1", "10:11:00.0000", 7)
               + rec("523", "??", "10:12:00.0000", 4)
        << 1 << 2 << "CR FIN" << "MidCount=3" << "" << 7001u << p << "C1" << QStringList{line + "\r", runTime + "\r"}
        << both(line)
        << QStringList{"??|10:12:00.0000|4", "C0|10:00:00.0000|1", "C1|10:05:00.0000|1", "C1|10:10:00.0000|2",
                       "C1|10:23:45.6780|3"};
    // Last lap at 10:00:00 with a five-minute minimum: 36300000 ms is 10:05:00.000, exactly on the
    // limit, so C1 counts 2.
    QTest::newRow("minimum lap: exactly after the last lap")
        << Started + rec("523", "C1", "10:00:00.0000", 1) << 1 << 2 << "CR" << "MidCount=9" << "00:05:00" << 7001u
        << 36300000 << "C1" << none << both(" 523 C1  10:05:00.0000 05")
        << QStringList{"C1|10:00:00.0000|1", "C1|10:05:00.0000|2"};
    QTest::newRow("minimum lap: one millisecond short")
        << Started + rec("523", "C1", "10:00:00.0000", 1) << 1 << 2 << "CR" << "MidCount=9" << "00:05:00" << 7001u
        << 36299999 << "??" << none << both(" 523 ??  10:04:59.9990 01")
        << QStringList{"??|10:04:59.9990|1", "C1|10:00:00.0000|1"};
    // With no earlier lap, the start at 10:00:00 is the point the minimum lap runs from.
    QTest::newRow("minimum lap: measured from the start")
        << Started << 1 << 2 << "CR" << "MidCount=9" << "00:05:00" << 7001u << 36299999 << "??" << none
        << both(" 523 ??  10:04:59.9990 01") << QStringList{"??|10:04:59.9990|1"};
    // Mode 0 with LapTarget 3: CurrentMaxRun 1 shows the line in mTmr2 only, while CurrentMaxRun 2
    // shows it in both.
    QTest::newRow("finish only: a lap is shown in the hidden memo only")
        << Started << 1 << 0 << "CR FIN" << "LapTarget=3 CurrentMaxRun=1 MidCount=3" << "" << 7001u << p << "C1"
        << none << hidden(line) << QStringList{"C1|10:23:45.6780|1"};
    QTest::newRow("finish only: the last lap is shown in both memos")
        << Started << 1 << 0 << "CR" << "LapTarget=3 CurrentMaxRun=2 MidCount=3" << "" << 7001u << p << "C1" << none
        << both(line) << QStringList{"C1|10:23:45.6780|1"};
    // Mode 1 with LapTarget 3: CurrentMaxRun 2, below the target, shows both; CurrentMaxRun 3, at
    // the target, shows mTmr2 only.
    QTest::newRow("all but finish: below the target in both memos")
        << Started << 1 << 1 << "CR" << "LapTarget=3 CurrentMaxRun=2 MidCount=3" << "" << 7001u << p << "C1" << none
        << both(line) << QStringList{"C1|10:23:45.6780|1"};
    QTest::newRow("all but finish: at the target in the hidden memo only")
        << Started << 1 << 1 << "CR" << "LapTarget=3 CurrentMaxRun=3 MidCount=3" << "" << 7001u << p << "C1" << none
        << hidden(line) << QStringList{"C1|10:23:45.6780|1"};

    // A relay leg with an empty startedtime records C0, and nothing is sent even with FIN and ST
    // on.
    QTest::newRow("relay: a start is recorded, never sent")
        << "INSERT INTO relaymember (tcode,zek,num,tmrzek,startedtime,class1)"
           " VALUES ('202612130','0015',2,'0015','',11);\n"
        << 10 << 2 << "CR FIN ST" << "PassingsPerLap=1 ClassCountText=3" << "" << 7002u << p << "C0" << none
        << both(" 2015 C0  10:23:45.6780 01") << QStringList{"C0|10:23:45.6780|1"};
    // With two passings per lap, count 1 is not sent and count 2, after the earlier C1 row, is
    // sent without a run time line.
    QTest::newRow("relay: first of two passings per lap not sent")
        << LegStarted << 10 << 2 << "CR" << "PassingsPerLap=2 ClassCountText=3" << "" << 7002u << p << "C1" << none
        << both(leg) << QStringList{"C1|10:23:45.6780|1"};
    QTest::newRow("relay: second of two passings per lap sent")
        << LegStarted + rec("2015", "C1", "10:10:00.0000", 1) << 10 << 2 << "CR" << "PassingsPerLap=2 ClassCountText=3"
        << "" << 7002u << p << "C1" << QStringList{leg + "\r"} << both(leg)
        << QStringList{"C1|10:10:00.0000|1", "C1|10:23:45.6780|2"};
    // Leg 2 against ClassCountText 3 is not the last leg; against 2 it is the last leg.
    QTest::newRow("relay, finish only: another leg is neither recorded nor sent")
        << LegStarted << 10 << 0 << "CR" << "PassingsPerLap=1 ClassCountText=3" << "" << 7002u << p << "C1" << none
        << none << none;
    QTest::newRow("relay, finish only: the last leg is recorded and sent")
        << LegStarted << 10 << 0 << "CR" << "PassingsPerLap=1 ClassCountText=2" << "" << 7002u << p << "C1"
        << QStringList{leg + "\r"} << both(leg) << QStringList{"C1|10:23:45.6780|1"};
    QTest::newRow("relay, all but finish: another leg is recorded and sent")
        << LegStarted << 10 << 1 << "CR" << "PassingsPerLap=1 ClassCountText=3" << "" << 7002u << p << "C1"
        << QStringList{leg + "\r"} << both(leg) << QStringList{"C1|10:23:45.6780|1"};
    QTest::newRow("relay, all but finish: legs compared as text, 2 is not below 10")
        << LegStarted << 10 << 1 << "CR" << "PassingsPerLap=1 ClassCountText=10" << "" << 7002u << p << "C1" << none
        << both(leg) << QStringList{"C1|10:23:45.6780|1"};
    // NextRunCount 1 below RelayPassingsPerLap 2 is recorded but not sent; at 2, the next row
    // leaves the passing out altogether.
    QTest::newRow("relay, all but finish: last leg before its anchor count is recorded, not sent")
        << LegStarted << 10 << 1 << "CR" << "PassingsPerLap=1 ClassCountText=2 NextRunCount=1 RelayPassingsPerLap=2"
        << "" << 7002u << p << "C1" << none << both(leg) << QStringList{"C1|10:23:45.6780|1"};
    QTest::newRow("relay, all but finish: last leg at its anchor count is left out")
        << LegStarted << 10 << 1 << "CR" << "PassingsPerLap=1 ClassCountText=2 NextRunCount=2 RelayPassingsPerLap=2"
        << "" << 7002u << p << "C1" << none << none << none;
    QTest::newRow("relay: no passings per lap sends nothing")
        << LegStarted << 10 << 2 << "CR" << "PassingsPerLap=0 ClassCountText=3" << "" << 7002u << p << "C1" << none
        << both(leg) << QStringList{"C1|10:23:45.6780|1"};
    QTest::newRow("relay: negative passings per lap sends nothing")
        << LegStarted << 10 << 2 << "CR" << "PassingsPerLap=-2 ClassCountText=3" << "" << 7002u << p << "C1" << none
        << both(leg) << QStringList{"C1|10:23:45.6780|1"};
    QTest::newRow("relay: a finished leg gives ??, not sent")
        << "INSERT INTO relaymember (tcode,zek,num,tmrzek,startedtime,class1,FINISHTIME)"
           " VALUES ('202612130','0015',2,'0015','10:00:00.0000',11,'10:20:00.0000');\n"
        << 10 << 2 << "CR" << "PassingsPerLap=1 ClassCountText=3" << "" << 7002u << p << "??" << none
        << both(" 2015 ??  10:23:45.6780 01") << QStringList{"??|10:23:45.6780|1"};
}

void TstRecording::recordPassing()
{
    QFETCH(QString, setup);
    QFETCH(int, eventKind);
    QFETCH(int, mode);
    QFETCH(QString, boxes);
    QFETCH(QString, carried);
    QFETCH(QString, minLap);
    QFETCH(quint32, tag);
    QFETCH(int, passingMs);
    QFETCH(QString, term);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, memos);
    QFETCH(QStringList, records);

    // A row with no setup runs no script.
    if (!setup.isEmpty())
        m_db->exec(setup);
    m_state.EventKind = eventKind;
    m_state.ProcessMode = mode;
    const QStringList box = boxes.split(u' ', Qt::SkipEmptyParts);
    m_state.CarriageReturnOn = box.contains(QLatin1String("CR"));
    m_state.LineFeedOn = box.contains(QLatin1String("LF"));
    m_state.TmrSendFinish = box.contains(QLatin1String("FIN"));
    m_state.TmrSendStart = box.contains(QLatin1String("ST"));
    applyCarried(carried);
    // The same minimum lap is set for class 1 and class 11, the classes of the individual and the
    // relay starts.
    m_state.setMinLap(1, minLap);
    m_state.setMinLap(11, minLap);

    // The third argument is passed as 10:00:00.0000 in every row.
    try {
        m_recorder->RecordPassing(tag, passingMs, QStringLiteral("10:00:00.0000"));
    } catch (const DatabaseError &e) {
        QFAIL(qPrintable(e.message()));
    }

    QCOMPARE(m_sent, sent);
    // mTmr lines come first, then mTmr2 lines, each tagged with its memo, so the expected lists
    // follow that order.
    QStringList shown;
    for (const QString &l : m_view.mTmr)
        shown << QStringLiteral("mTmr:") + l;
    for (const QString &l : m_view.mTmr2)
        shown << QStringLiteral("mTmr2:") + l;
    QCOMPARE(shown, memos);
    // The bib is read back from tagid_zek for the row's chip, so the records check follows bib
    // 2015 for chip 7002 and 0123 for chip 7003.
    const QString zek = m_db->value(QStringLiteral("SELECT zek FROM tagid_zek WHERE id=%1").arg(tag));
    QCOMPARE(m_db->rows(QStringLiteral("SELECT term,time,count FROM tag_rec WHERE tcode='202612130' AND zek='%1'"
                                       " AND use_cross=0 AND use_out=0 ORDER BY term,time")
                           .arg(zek)),
             records);

    QCOMPARE(m_state.CurrentTerm, term);
    QCOMPARE(m_state.CurrentTimeText, TimeText(passingMs));
    // Checks the first character of the bib: "5" for 523 and "0" for 0123.
    QCOMPARE(m_state.BibHeadText, zek.left(1));
    QCOMPARE(m_view.Memo2.isEmpty(), term != QLatin1String("??"));
    // Relay rows also check the leg lookup left in Edit2, whose lines end in "\r\n".
    if (eventKind == 10)
        QCOMPARE(m_view.Edit2, QStringLiteral("select startedtime,class1 from relaymember \r\n"
                                              "where tcode='202612130' and tmrzek='0015'\r\n"
                                              " and num = '2'\r\n"));
}

// upd expects tenths of a second since midnight, truncated: 23:59:59.950 is 86399.95 s, giving
// 863999; 10:00:00.099 gives 360000.
void TstRecording::stamp_data()
{
    QTest::addColumn<QTime>("now");
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<QString>("upd");
    QTest::newRow("last tenth of the day") << QTime(23, 59, 59, 950) << 7001u << "863999";
    QTest::newRow("tenths truncated") << QTime(10, 0, 0, 99) << 7001u << "360000";
    QTest::newRow("midnight") << QTime(0, 0) << 7001u << "0";
    // Chip 7999 is not in tagid_zek, so upd keeps the 5 that init wrote and no tag_rec row is
    // made.
    QTest::newRow("unknown chip: no stamp") << QTime(10, 0) << 7999u << "5";
}

void TstRecording::stamp()
{
    QFETCH(QTime, now);
    QFETCH(quint32, tag);
    QFETCH(QString, upd);
    m_db->exec(Started);
    m_state.ProcessMode = 2;
    m_now = now;
    // The time 37425678 ms is the same 10:23:45.678 as the passing rows, and the third argument is
    // empty here.
    m_recorder->RecordPassing(tag, 37425678, QString());
    QCOMPARE(m_db->value(QStringLiteral("SELECT upd FROM execinfo WHERE num=1")), upd);
    // One tag_rec row for the known chip and none for the unknown one.
    QCOMPARE(m_db->rows(QStringLiteral("SELECT count(*) FROM tag_rec")).value(0), tag == 7001u ? "1" : "0");
}

QTEST_GUILESS_MAIN(TstRecording)
#include "tst_recording.moc"
