// The race view's tally and window: what is counted, what is listed, and how.

#include "station/RaceTally.h"
#include "window/RaceView.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

namespace {

// Builds a RecordedPassing by aggregate initialization in field order: bib, term, time of day in
// milliseconds, run time in milliseconds, finish flag. The flag defaults to false, so laps and
// starts leave it out.
RecordedPassing passing(const QString &bib, const QString &term, qint32 timeMs, qint64 runMs, bool finish = false)
{
    return RecordedPassing{bib, term, timeMs, runMs, finish};
}

} // namespace

class TstRaceTally final : public QObject
{
    Q_OBJECT

private slots:
    void line_data();
    void line();
    void counts();
    void keepsTheLastPassings();
    void viewShowsTheTally();
};

// Each row pins the line layout: bib, term, time of day as hh:mm:ss with hundredths, run time as
// hh:mm:ss with tenths, and " FIN" only on a finish. Both clocks truncate rather than round. For
// example, 45296789 ms is 12 h (43200000) plus 2096789 ms, which is 34 min 56.789 s and shows as
// 12:34:56.78. The run time 9296789 ms shows as 02:34:56.7.
void TstRaceTally::line_data()
{
    QTest::addColumn<RecordedPassing>("passing");
    QTest::addColumn<QString>("text");
    QTest::newRow("lap") << passing(QStringLiteral("0012"), QStringLiteral("C1"), 37865420, 1865420)
                         << QStringLiteral("0012  C1  10:31:05.42  00:31:05.4");
    QTest::newRow("finish") << passing(QStringLiteral("1203"), QStringLiteral("C1"), 45296789, 9296789, true)
                            << QStringLiteral("1203  C1  12:34:56.78  02:34:56.7 FIN");
    QTest::newRow("start") << passing(QStringLiteral("0007"), QStringLiteral("C0"), 36000000, 0)
                           << QStringLiteral("0007  C0  10:00:00.00  00:00:00.0");
    // Here and in the next row, the run column becomes twelve blanks, the width of two spaces plus
    // "00:00:00.0", so the time-of-day column keeps its place.
    QTest::newRow("ignored, no run time") << passing(QStringLiteral("0005"), QStringLiteral("??"), 36001500, 1500)
                                          << QStringLiteral("0005  ??  10:00:01.50            ");
    QTest::newRow("passing before its start") << passing(QStringLiteral("0009"), QStringLiteral("C1"), 35999000, -1000)
                                              << QStringLiteral("0009  C1  09:59:59.00            ");
}

void TstRaceTally::line()
{
    QFETCH(RecordedPassing, passing);
    QFETCH(QString, text);
    QCOMPARE(RaceTally::line(passing), text);
}

// Five passing calls give a count of 4. The repeated finish of bib 0001 counts once among
// finishers. read() only counts calls.
void TstRaceTally::counts()
{
    RaceTally tally;
    for (int i = 0; i < 7; ++i)
        tally.read();
    tally.passing(passing(QStringLiteral("0001"), QStringLiteral("??"), 1000, 0));
    tally.passing(passing(QStringLiteral("0001"), QStringLiteral("C1"), 2000, 1000));
    tally.passing(passing(QStringLiteral("0001"), QStringLiteral("C1"), 3000, 2000, true));
    tally.passing(passing(QStringLiteral("0001"), QStringLiteral("C1"), 4000, 3000, true)); // once per bib
    tally.passing(passing(QStringLiteral("0002"), QStringLiteral("C0"), 5000, 0));
    tally.unknownChip(0); // start signals are no chips
    tally.unknownChip(1);
    tally.unknownChip(4711);
    tally.unknownChip(4711);
    tally.unknownChip(4712);
    QCOMPARE(tally.reads(), 7);
    QCOMPARE(tally.passings(), 4);
    QCOMPARE(tally.finishers(), 1);
    QCOMPARE(tally.unknownChips(), 2);
}

// Passings are listed newest first and only the last Kept are held. With Kept + 5 added, the front
// is the last one added, bib 0054, so Kept + 4 = 54. The back is 0005, because the first five
// (0000 to 0004) were dropped.
void TstRaceTally::keepsTheLastPassings()
{
    RaceTally tally;
    for (int i = 0; i < RaceTally::Kept + 5; ++i)
        tally.passing(passing(QString::number(i).rightJustified(4, u'0'), QStringLiteral("C1"), i * 1000, i));
    QCOMPARE(int(tally.lastPassings().size()), RaceTally::Kept);
    QCOMPARE(tally.lastPassings().front().bib, QStringLiteral("0054"));
    QCOMPARE(tally.lastPassings().back().bib, QStringLiteral("0005"));
}

// The view is built on the tally and refreshed by nothing but the tally's own changes, so each
// label must follow read, passing and unknownChip calls made after show. The view is shown and
// exposed first so its viewport has a real width to measure against.
void TstRaceTally::viewShowsTheTally()
{
    RaceTally tally;
    RaceView view(tally);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    tally.read();
    tally.passing(passing(QStringLiteral("0012"), QStringLiteral("C1"), 37865420, 1865420));
    tally.passing(passing(QStringLiteral("0013"), QStringLiteral("C1"), 37866420, 1866420, true));
    tally.unknownChip(99);
    QCOMPARE(view.reads()->text(), QStringLiteral("1"));
    QCOMPARE(view.passings()->text(), QStringLiteral("2"));
    QCOMPARE(view.finishers()->text(), QStringLiteral("1"));
    QCOMPARE(view.unknownChips()->text(), QStringLiteral("1"));
    // The list holds the kept lines joined by newlines, newest first, with no trailing newline.
    QCOMPARE(view.lastPassings()->toPlainText(),
             RaceTally::line(tally.lastPassings()[0]) + u'\n' + RaceTally::line(tally.lastPassings()[1]));
    QVERIFY(view.lastPassings()->toPlainText().startsWith(QStringLiteral("0013")));
    // Monospace and large, to be read at arm's length; every column of a finish fits.
    const QFontInfo font(view.lastPassings()->font());
    QVERIFY(font.fixedPitch());
    QVERIFY(font.pixelSize() >= 24);
    // Entry 0 is bib 0013's finish, the longest line because of its " FIN" suffix. The failure
    // message prints its width in pixels.
    const int widest = QFontMetrics(view.lastPassings()->font()).horizontalAdvance(RaceTally::line(tally.lastPassings()[0]));
    QVERIFY2(widest < view.lastPassings()->viewport()->width(), qPrintable(QString::number(widest)));
}

QTEST_MAIN(TstRaceTally)
#include "tst_racetally.moc"
