/*
 * Checks the text builders for timer-port lines with fixed inputs. FormatRunTime always yields ten
 * characters and shows dashes outside its range. TimerLine and RunTimeLine add CR and LF as asked.
 * FinLine and FinRunTimeLine always end in CR. TimerLineBytes turns a built line into the bytes
 * sent, keeping code page 932 characters.
 */
#include "output/TimerLines.h"
#include "core/TimeValues.h"

#include <QTest>

class TstTimerLines final : public QObject
{
    Q_OBJECT

private slots:
    void formatRunTime_data();
    void formatRunTime();
    void timerLine_data();
    void timerLine();
    void runTimeLine_data();
    void runTimeLine();
    void finLines();
    void lineBytes_data();
    void lineBytes();
};

void TstTimerLines::formatRunTime_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "       0.0";
    QTest::newRow("below a tenth") << qint64(99) << "       0.0";
    QTest::newRow("tenths only") << qint64(300) << "       0.3";
    QTest::newRow("seconds") << qint64(5300) << "      05.3";
    // 5399 ms shows as 05.3: the tenths are cut off, not rounded.
    QTest::newRow("truncated, not rounded") << qint64(5399) << "      05.3";
    QTest::newRow("one minute") << qint64(60000) << "   01:00.0";
    // 1425678 ms is 23 min 45.678 s, shown as 23:45.6; the hour field appears only from 3600000
    // ms.
    QTest::newRow("minutes") << qint64(1425678) << "   23:45.6";
    QTest::newRow("one hour, zero minutes") << qint64(3600000) << "01:00:00.0";
    QTest::newRow("hours") << qint64(3725678) << "01:02:05.6";
    // 359999999 ms is the last value shown; from 100 hours up, and for any negative value, the
    // result is dashes.
    QTest::newRow("largest") << qint64(359999999) << "99:59:59.9";
    QTest::newRow("hundred hours") << qint64(360000000) << "--:--:--.-";
    QTest::newRow("just negative") << qint64(-1) << "--:--:--.-";
    QTest::newRow("negative") << qint64(-5300) << "--:--:--.-";
}

void TstTimerLines::formatRunTime()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(FormatRunTime(ms), text);
    // Every row, including the dashes, is ten characters wide.
    QCOMPARE(text.size(), 10);
}

void TstTimerLines::timerLine_data()
{
    QTest::addColumn<QString>("bib");
    QTest::addColumn<QString>("term");
    QTest::addColumn<bool>("cr");
    QTest::addColumn<bool>("lf");
    QTest::addColumn<QString>("line");
    // 37425678 ms is 10:23:45.678. The final two-character field depends on the bib and term, as
    // the rows show.
    QTest::newRow("finish, CR") << "523" << "C1" << true << false << " 523 C1  10:23:45.6780 05\r";
    QTest::newRow("start") << "523" << "C0" << true << false << " 523 C0  10:23:45.6780 01\r";
    QTest::newRow("ignored") << "523" << "??" << true << false << " 523 ??  10:23:45.6780 01\r";
    QTest::newRow("bib with leading zero") << "0123" << "C1" << false << false << " 0123 C1  10:23:45.6780 00";
    QTest::newRow("relay leg 2") << "2015" << "C1" << false << false << " 2015 C1  10:23:45.6780 02";
    QTest::newRow("CR then LF") << "523" << "C1" << true << true << " 523 C1  10:23:45.6780 05\r\n";
    QTest::newRow("LF only") << "523" << "C1" << false << true << " 523 C1  10:23:45.6780 05\n";
    // The bib is written exactly as given, spaces included.
    QTest::newRow("bib as stored") << " 7 " << "C1" << false << false << "  7  C1  10:23:45.6780 0 ";
}

void TstTimerLines::timerLine()
{
    QFETCH(QString, bib);
    QFETCH(QString, term);
    QFETCH(bool, cr);
    QFETCH(bool, lf);
    QFETCH(QString, line);
    QCOMPARE(TimerLine(bib, term, 37425678, cr, lf), line);
}

void TstTimerLines::runTimeLine_data()
{
    QTest::addColumn<bool>("cr");
    QTest::addColumn<bool>("lf");
    QTest::addColumn<QString>("line");
    QTest::newRow("CR") << true << false << " 523 RT     23:45.6 01\r";
    QTest::newRow("CR then LF") << true << true << " 523 RT     23:45.6 01\r\n";
    QTest::newRow("LF only") << false << true << " 523 RT     23:45.6 01\n";
    QTest::newRow("neither") << false << false << " 523 RT     23:45.6 01";
}

void TstTimerLines::runTimeLine()
{
    QFETCH(bool, cr);
    QFETCH(bool, lf);
    QFETCH(QString, line);
    // Passing 10:23:45.678 against a start of 10:00:00.0000.
    QCOMPARE(RunTimeLine(QStringLiteral("523"), 37425678 - StartTextToMs(QStringLiteral("10:00:00.0000")), cr, lf),
             line);
}

void TstTimerLines::finLines()
{
    // FinLine takes the time as text and ends in CR alone, with no flags.
    QCOMPARE(FinLine(QStringLiteral("523"), QStringLiteral("C1"), QStringLiteral("10:23:45.6780")),
             QStringLiteral(" 523 C1  10:23:45.6780 00\r"));
    const qint64 run = TimeTextValue(QStringLiteral("10:23:45.678")) - TimeTextValue(QStringLiteral("10:00:00.000"));
    // Unlike RunTimeLine, FinRunTimeLine writes four decimal places.
    QCOMPARE(FinRunTimeLine(QStringLiteral("523"), run), QStringLiteral(" 523 RT     23:45.6780 01\r"));
}

void TstTimerLines::lineBytes_data()
{
    QTest::addColumn<QString>("bib");
    QTest::addColumn<QByteArray>("bytes");
    // A plain bib leaves as it always did.
    QTest::newRow("ASCII") << "0123" << QByteArray(" 0123 C1  10:23:45.6780 00\r");
    // A bib the result programs stored as code page 932 bytes leaves as those bytes.
    QTest::newRow("code page 932") << QStringLiteral("髙①")
                                   << QByteArray(" \xfb\xfc\x87\x40 C1  10:23:45.6780 0\xfb\xfc\r");
    QTest::newRow("half-width katakana") << QStringLiteral("ｱ1") << QByteArray(" \xb1" "1 C1  10:23:45.6780 0\xb1\r");
}

void TstTimerLines::lineBytes()
{
    QFETCH(QString, bib);
    QFETCH(QByteArray, bytes);
    // Each bib is built into a CR-ended line before it is converted.
    QCOMPARE(TimerLineBytes(TimerLine(bib, QStringLiteral("C1"), 37425678, true, false)), bytes);
}

QTEST_GUILESS_MAIN(TstTimerLines)
#include "tst_timerlines.moc"
