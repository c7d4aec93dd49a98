// The finish signal sent by hand and the auxiliary window, against the private
// MariaDB and a real pseudo-terminal at the far end of the output port.

#include "PtyLine.h"
#include "RecordingDialogService.h"
#include "TestRaceDb.h"

#include "core/StationState.h"
#include "database/TDM1.h"
#include "output/CommX/CommX.h"
#include "output/FinSender.h"
#include "output/TimerLineOutbox.h"
#include "window/Usub.h"

#include <QAction>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

// The tournament in m_state.GameCode. It is also the tcode of three of the four tag_rec rows.
const QString game = QStringLiteral("202612130");
// A second tournament that also has bib 523. It shows that start rows and records are filtered by
// tournament.
const QString otherGame = QStringLiteral("209900001");
// The pseudo-terminal and TCommX use the same number, so whatever the port writes arrives where
// the test reads.
constexpr int outputPort = 4;

QString sqlValue(const QString &text)
{
    // A null QString becomes the SQL keyword NULL. Any other text is quoted with its quotes
    // doubled, e.g. 5'3 becomes '5''3'. The copy is needed because replace changes its object and
    // text is const.
    return text.isNull() ? QStringLiteral("NULL") : u'\'' + QString(text).replace(u'\'', QLatin1String("''")) + u'\'';
}

} // namespace

// Drives FinSender and the TFsub window through one shared chain set up once in initTestCase. The
// chain is database, pseudo-terminal, TCommX, line port, outbox, then sender. Each test reads only
// the bytes received after the offset it noted.
class TestFin final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void finLines_data();
    void finLines();
    void subListsTheTournamentsRecordsNewestFirst_data();
    void subListsTheTournamentsRecordsNewestFirst();
    void windowShowsTheRecordColumns();
    void refreshReadsRowsAddedBehindItsBack();
    void finMenuSendsForTheCurrentRecord();
    void finWaitsWhileThePortIsClosed();
    void closingOnlyHides();

private:
    void setStart(const QString &tcode, const QString &zek, const QString &start);
    // Once the queue has handed every line to the port.
    QByteArray sentSince(qsizetype from)
    {
        // qWaitFor polls for up to 20 s. If the queue never empties, a marker string is returned,
        // so QCOMPARE fails with a readable message instead of comparing half-sent bytes.
        if (!QTest::qWaitFor([this] { return m_outbox->waiting() == 0; }, 20000))
            return "<lines still queued>";
        // Only the bytes that arrived at the pseudo-terminal after the offset `from` are returned.
        // Each test therefore sees just its own lines.
        return sentOn(*m_line, *m_comm, from);
    }

    // The members are built in initTestCase, not in the constructor, so a failed QVERIFY there
    // stops the whole run.
    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<PtyLine> m_line;
    std::unique_ptr<TCommX> m_comm;
    std::unique_ptr<CommXLinePort> m_port;
    std::unique_ptr<TimerLineOutbox> m_outbox;
    std::unique_ptr<TDM1> m_dm;
    // FinSender holds this by reference, so changes the tests make to its fields reach the sender
    // directly.
    StationState m_state;
    // Collects error dialogs instead of showing them; tests check that its errors list stays
    // empty.
    RecordingDialogService m_dialogs;
    std::unique_ptr<FinSender> m_fin;
};

void TestFin::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_db->exec(QStringLiteral(
        "INSERT INTO tag_rec VALUES ('202612130','523','C1','10:23:45.6780',1,0,0);\n"
        "INSERT INTO tag_rec VALUES ('202612130','0012','?\?','10:30:00.0000',2,1,0);\n"
        "INSERT INTO tag_rec VALUES ('202612130','0007','C0','09:59:58.1000',1,0,0);\n"
        "INSERT INTO tag_rec VALUES ('209900001','523','C1','11:00:00.0000',1,0,0)"));
    m_line = std::make_unique<PtyLine>(outputPort);
    // A failed QVERIFY in initTestCase skips every test function.
    QVERIFY(m_line->ok());
    m_comm = std::make_unique<TCommX>();
    m_comm->setPortNo(outputPort);
    // The port is opened before the line port and the outbox are built on it.
    m_comm->Open();
    m_port = std::make_unique<CommXLinePort>(*m_comm);
    m_outbox = std::make_unique<TimerLineOutbox>(*m_port);
    m_dm = std::make_unique<TDM1>();
    m_state.GameCode = game;
    // The sender keeps references to the outbox, the data module and the state, so all three must
    // outlive it.
    m_fin = std::make_unique<FinSender>(*m_outbox, *m_dm, m_state);
}

void TestFin::cleanupTestCase()
{
    // Objects are destroyed in reverse order of creation, so none outlives an object it refers to.
    m_fin.reset();
    m_dm.reset();
    m_outbox.reset();
    m_port.reset();
    m_comm.reset();
    m_line.reset();
    m_db.reset();
}

void TestFin::setStart(const QString &tcode, const QString &zek, const QString &start)
{
    // Deleting first leaves at most one result row per bib, so the start looked up is the one
    // inserted here.
    m_db->exec(QStringLiteral("DELETE FROM result WHERE zek = %1").arg(sqlValue(zek)));
    m_db->exec(QStringLiteral("INSERT INTO result (tcode, zek, startedtime) VALUES (%1, %2, %3)")
                   .arg(sqlValue(tcode), sqlValue(zek), sqlValue(start)));
}

void TestFin::finLines_data()
{
    QTest::addColumn<QString>("zek");
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("startGame");   // empty: the bib has no result row
    QTest::addColumn<QString>("start");       // null: startedtime is NULL
    QTest::addColumn<QByteArray>("sent");

    // The FIN line is: a space, the bib, the term, two spaces, the time as given, code 00 and CR.
    const QByteArray fin523(" 523 C1  10:23:45.6780 00\r");
    // The run line is the time minus the start, 10:23:45.6780 − 10:00:00.0000 = 23:45.6780,
    // right-aligned, with code 01.
    const QByteArray run523(" 523 RT     23:45.6780 01\r");
    // A start that counts 0: the run is the time of day itself.
    const QByteArray wholeDay523(" 523 RT  10:23:45.6780 01\r");

    QTest::newRow("the example") << "523" << "C1" << "10:23:45.6780" << game << "10:00:00.0000"
                                 << fin523 + run523;
    QTest::newRow("no start row: the FIN line alone") << "523" << "C1" << "10:23:45.6780" << QString()
                                                      << QString() << fin523;
    QTest::newRow("a start of another tournament only") << "523" << "C1" << "10:23:45.6780" << otherGame
                                                        << "10:00:00.0000" << fin523;
    QTest::newRow("start with three decimals") << "523" << "C1" << "10:23:45.6780" << game << "10:00:00.000"
                                               << fin523 + run523;
    // A start of 10:00:00.5 means half a second, so the run is 23:45.6780 − 0.5 = 23:45.1780.
    QTest::newRow("start with one decimal") << "523" << "C1" << "10:23:45.6780" << game << "10:00:00.5"
                                            << fin523 + QByteArray(" 523 RT     23:45.1780 01\r");
    // The FIN line keeps all five decimals, but the run is counted from .678, so it shows
    // 23:45.6780.
    QTest::newRow("time with five decimals is cut to three")
        << "523" << "C1" << "10:23:45.67891" << game << "10:00:00.0000"
        << QByteArray(" 523 C1  10:23:45.67891 00\r") + run523;
    // A time of .6 gives a run of 23:45.6000.
    QTest::newRow("time with one decimal") << "523" << "C1" << "10:23:45.6" << game << "10:00:00.0000"
                                           << QByteArray(" 523 C1  10:23:45.6 00\r 523 RT     23:45.6000 01\r");
    QTest::newRow("start NULL counts 0") << "523" << "C1" << "10:23:45.6780" << game << QString()
                                         << fin523 + wholeDay523;
    QTest::newRow("start without a point counts 0") << "523" << "C1" << "10:23:45.6780" << game << "10:00:00"
                                                    << fin523 + wholeDay523;
    QTest::newRow("start whose fraction is not a number counts 0")
        << "523" << "C1" << "10:23:45.6780" << game << "10:00:00.0x00" << fin523 + wholeDay523;
    QTest::newRow("term sent unchanged") << "0012" << "??" << "10:30:00.0000" << game << "10:00:00.0000"
                                         << QByteArray(" 0012 ??  10:30:00.0000 00\r 0012 RT     30:00.0000 01\r");
    // 11:02:03.4 − 09:00:00 = 2:02:03.4, so the run shows hours.
    QTest::newRow("hours in the run") << "0007" << "C0" << "11:02:03.4000" << game << "09:00:00.0000"
                                      << QByteArray(" 0007 C0  11:02:03.4000 00\r 0007 RT   2:02:03.4000 01\r");
    QTest::newRow("bib with a quote") << "5'3" << "C1" << "10:23:45.6780" << game << "10:00:00.0000"
                                      << QByteArray(" 5'3 C1  10:23:45.6780 00\r 5'3 RT     23:45.6780 01\r");
}

void TestFin::finLines()
{
    QFETCH(QString, zek);
    QFETCH(QString, term);
    QFETCH(QString, time);
    QFETCH(QString, startGame);
    QFETCH(QString, start);
    QFETCH(QByteArray, sent);
    // Clearing every result row makes each data row start without a start.
    m_db->exec(QStringLiteral("DELETE FROM result"));
    if (!startGame.isEmpty())
        setStart(startGame, zek, start);
    // The flags are set the same way for every row, so the expected bytes do not depend on an
    // earlier test.
    m_state.CarriageReturnOn = 0;
    m_state.LineFeedOn = 1;
    // The offset is taken before sending, so bytes from earlier rows are not compared.
    const qsizetype from = m_line->received().size();

    m_fin->FIN1Click(zek, term, time);

    QCOMPARE(sentSince(from), sent);
}

void TestFin::subListsTheTournamentsRecordsNewestFirst_data()
{
    QTest::addColumn<QString>("tcode");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QStringList>("zeks");
    QTest::newRow("the running tournament") << game << "select * from tag_rec where tcode = '202612130'"
                                            << QStringList{"0012", "523", "0007"};
    QTest::newRow("another tournament") << otherGame << "select * from tag_rec where tcode = '209900001'"
                                        << QStringList{"523"};
    // The quote is doubled in the statement; no record has this tcode, so nothing is listed.
    QTest::newRow("a code with a quote") << "2026'1213" << "select * from tag_rec where tcode = '2026''1213'"
                                         << QStringList{};
}

void TestFin::subListsTheTournamentsRecordsNewestFirst()
{
    QFETCH(QString, tcode);
    QFETCH(QString, firstLine);
    QFETCH(QStringList, zeks);

    m_fin->CuteButton9Click(tcode);

    // The query text is kept as two lines: the filter, then the ordering.
    QCOMPARE(m_dm->Qtag_rec.lines(), (QStringList{firstLine, QStringLiteral("order by time desc")}));
    QVERIFY(m_dm->Qtag_rec.isOpen());
    QStringList listed;
    // The records are walked from first until eof, in the order the query returned them.
    for (m_dm->Qtag_rec.first(); !m_dm->Qtag_rec.eof(); m_dm->Qtag_rec.next())
        listed << m_dm->Qtag_rec.fieldText(QStringLiteral("zek"));
    QCOMPARE(listed, zeks);
}

void TestFin::windowShowsTheRecordColumns()
{
    m_fin->CuteButton9Click(game);
    QWidget owner;
    // The owner deletes the window when this scope ends, although the window is a top-level window
    // of its own.
    auto *sub = new TFsub(*m_dm, *m_fin, m_dialogs, &owner);

    QCOMPARE(sub->windowTitle(), QStringLiteral("補助処理"));
    QVERIFY(sub->isWindow());
    QCOMPARE(sub->size(), QSize(295, 558));
    auto *grid = sub->findChild<QTableView *>(QStringLiteral("DBGrid1"));
    QVERIFY(grid);
    QAbstractItemModel *model = grid->model();
    QStringList titles;
    for (int c = 0; c < model->columnCount(); ++c)
        titles << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"zek", "term", "time", "cnt", "use"}));
    // Only the three records of the running tournament are shown.
    QCOMPARE(model->rowCount(), 3);
    QStringList row;
    for (int c = 0; c < model->columnCount(); ++c)
        row << model->index(0, c).data().toString();
    // Row 0 is the newest record, 0012 at 10:30:00, shown as text in every column.
    QCOMPARE(row, (QStringList{"0012", "??", "10:30:00.0000", "2", "1"}));
    // The cursor stands on the first record, as the statement's does.
    QCOMPARE(grid->currentIndex().row(), 0);

    auto *refresh = sub->findChild<QPushButton *>(QStringLiteral("CuteButton1"));
    QVERIFY(refresh);
    QCOMPARE(refresh->text(), QStringLiteral("更新"));
    auto *fin = sub->findChild<QAction *>(QStringLiteral("FIN1"));
    QVERIFY(fin);
    QCOMPARE(fin->text(), QStringLiteral("FIN信号送信"));
    // FIN1 is the grid's only action, so it is the whole context menu.
    QCOMPARE(grid->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(grid->actions(), QList<QAction *>{fin});
}

void TestFin::refreshReadsRowsAddedBehindItsBack()
{
    m_fin->CuteButton9Click(game);
    QWidget owner;
    auto *sub = new TFsub(*m_dm, *m_fin, m_dialogs, &owner);
    auto *grid = sub->findChild<QTableView *>(QStringLiteral("DBGrid1"));
    QVERIFY(grid);
    const int before = grid->model()->rowCount();
    // The row is added straight to the database; the grid must not show it until the refresh.
    m_db->exec(QStringLiteral("INSERT INTO tag_rec VALUES ('202612130','0099','C1','12:00:00.0000',1,0,0)"));
    QCOMPARE(grid->model()->rowCount(), before);

    QTest::mouseClick(sub->findChild<QPushButton *>(QStringLiteral("CuteButton1")), Qt::LeftButton);

    // Up to 30 s is allowed for the refresh to reread the table.
    QTRY_COMPARE_WITH_TIMEOUT(grid->model()->rowCount(), before + 1, 30000);
    // At 12:00:00 the new record is the newest, so it lands in row 0.
    QCOMPARE(grid->model()->index(0, 0).data().toString(), QStringLiteral("0099"));
    QCOMPARE(m_dm->Qtag_rec.lines().first(), QStringLiteral("select * from tag_rec where tcode = '202612130'"));
    QVERIFY(m_dialogs.errors.isEmpty());
    // Removing the row keeps three records for the tests that follow.
    m_db->exec(QStringLiteral("DELETE FROM tag_rec WHERE zek = '0099'"));
}

void TestFin::finMenuSendsForTheCurrentRecord()
{
    m_db->exec(QStringLiteral("DELETE FROM result"));
    // Bib 523 gets a start at 10:00, so the expected run is 23:45.6780.
    setStart(game, QStringLiteral("523"), QStringLiteral("10:00:00.0000"));
    m_fin->CuteButton9Click(game);
    QWidget owner;
    auto *sub = new TFsub(*m_dm, *m_fin, m_dialogs, &owner);
    auto *grid = sub->findChild<QTableView *>(QStringLiteral("DBGrid1"));
    QVERIFY(grid);
    // Newest first puts 523 in row 1.
    QCOMPARE(grid->model()->index(1, 0).data().toString(), QStringLiteral("523"));
    // Column 2 is picked to show that the send uses the current row, whatever the column.
    grid->setCurrentIndex(grid->model()->index(1, 2));
    qsizetype from = m_line->received().size();

    sub->findChild<QAction *>(QStringLiteral("FIN1"))->trigger();

    QCOMPARE(sentSince(from), QByteArray(" 523 C1  10:23:45.6780 00\r 523 RT     23:45.6780 01\r"));
    QVERIFY(m_dialogs.errors.isEmpty());

    // Without records there is no current one, and nothing is sent.
    m_fin->CuteButton9Click(QStringLiteral("000000000"));
    QVERIFY(!grid->currentIndex().isValid());
    from = m_line->received().size();
    sub->findChild<QAction *>(QStringLiteral("FIN1"))->trigger();
    // An empty result means no line was queued, because sentSince waits for an empty queue first.
    QCOMPARE(sentSince(from), QByteArray());
}

// The port closed (the operator has not opened it yet): the FIN line and its run
// time line wait in the port's queue, counted as sent by hand, and leave when
// the port is opened.
void TestFin::finWaitsWhileThePortIsClosed()
{
    m_db->exec(QStringLiteral("DELETE FROM result"));
    setStart(game, QStringLiteral("523"), QStringLiteral("10:00:00.0000"));
    // Closed before sending, so the lines can only wait.
    m_comm->Close();
    const qsizetype from = m_line->received().size();

    m_fin->FIN1Click(QStringLiteral("523"), QStringLiteral("C1"), QStringLiteral("10:23:45.6780"));

    // Two lines wait: the FIN line and its run line, both counted as sent by hand.
    QCOMPARE(m_outbox->waiting(), 2);
    QCOMPARE(m_outbox->waitingByHand(), 2);
    // The oldest wait is set while lines wait.
    QVERIFY(m_outbox->oldestWaitMs());
    // Reopening lets the queue hand both lines to the port in order.
    m_comm->Open();
    QCOMPARE(sentSince(from), QByteArray(" 523 C1  10:23:45.6780 00\r 523 RT     23:45.6780 01\r"));
}

void TestFin::closingOnlyHides()
{
    m_fin->CuteButton9Click(game);
    QWidget owner;
    // The QPointer becomes null if the window is deleted.
    QPointer<TFsub> sub = new TFsub(*m_dm, *m_fin, m_dialogs, &owner);
    sub->show();
    QVERIFY(QTest::qWaitForWindowExposed(sub));

    QVERIFY(sub->close());
    // Deferred deletions are run now, so a deleteLater from close would already have taken effect.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The window still exists after close, only hidden.
    QVERIFY(sub);
    QVERIFY(sub->isHidden());
}

// QTEST_MAIN builds the application object the widget tests need and runs every private slot in
// order.
QTEST_MAIN(TestFin)
#include "tst_fin.moc"
