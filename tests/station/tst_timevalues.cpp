/*
 * Fixes the behaviour of the time helpers through QTest data tables, each row run once and
 * compared exactly. TimeText turns milliseconds into a clock text with four decimals, and
 * ElapsedText formats ten-thousandths of a second as a right-aligned duration. TimeTextValue
 * parses a clock text back to ten-thousandths and throws ConversionError on a bad fraction or a
 * 32-bit overflow. TimeTextToUnits, StartTextToMs and MinLapToMs parse leniently, giving 0 or
 * partial values instead of throwing. WithTrailingBackslash completes a path.
 */
#include "core/TimeValues.h"

#include <QTest>

class TstTimeValues final : public QObject
{
    Q_OBJECT

private slots:
    void timeText_data();
    void timeText();
    void timeTextValue_data();
    void timeTextValue();
    void timeTextValueFails_data();
    void timeTextValueFails();
    void timeTextValueOfTimeText();
    void elapsedText_data();
    void elapsedText();
    void withTrailingBackslash_data();
    void withTrailingBackslash();
    void timeTextToUnits_data();
    void timeTextToUnits();
    void startTextToMs_data();
    void startTextToMs();
    void minLapToMs_data();
    void minLapToMs();
};

// Values above exactly one day are reduced modulo 86400000, while one day itself prints as 24:00.
// For example, 88000000 − 86400000 = 1600000 ms, which is 00:26:40, and 2147483647 leaves
// 73883647, which is 20:31:23.647. Negative values carry the sign into every non-zero field, as in
// -3723004 becoming -01:-02:-03.-0040.
void TstTimeValues::timeText_data()
{
    QTest::addColumn<qint32>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("midnight") << 0 << "00:00:00.0000";
    QTest::newRow("passing") << 37425678 << "10:23:45.6780";
    QTest::newRow("last ms of day") << 86399999 << "23:59:59.9990";
    QTest::newRow("one day, not wrapped") << 86400000 << "24:00:00.0000";
    QTest::newRow("one day and 1 ms") << 86400001 << "00:00:00.0010";
    QTest::newRow("beyond one day") << 88000000 << "00:26:40.0000";
    QTest::newRow("two days") << 172800000 << "00:00:00.0000";
    QTest::newRow("largest") << 2147483647 << "20:31:23.6470";
    QTest::newRow("minus one second") << -1000 << "00:00:-01.0000";
    QTest::newRow("minus half second") << -500 << "00:00:00.-5000";
    QTest::newRow("every field negative") << -3723004 << "-01:-02:-03.-0040";
}

void TstTimeValues::timeText()
{
    QFETCH(qint32, ms);
    QFETCH(QString, text);
    QCOMPARE(TimeText(ms), text);
}

// The result is in ten-thousandths of a second, so 10 h is 360000000. One to four decimals are
// padded on the right, so ".123" becomes 1230. A missing or empty fraction, five decimals, a
// trailing blank, a one-digit hour and empty text all give 0 without throwing.
void TstTimeValues::timeTextValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value");
    QTest::newRow("four decimals") << "10:00:00.1230" << qint64(360001230);
    QTest::newRow("three decimals") << "10:00:00.123" << qint64(360001230);
    QTest::newRow("two decimals") << "10:00:00.12" << qint64(360001200);
    QTest::newRow("one decimal") << "10:00:00.5" << qint64(360005000);
    QTest::newRow("fraction only") << "00:00:00.0120" << qint64(120);
    QTest::newRow("no point") << "10:00:00" << qint64(0);
    QTest::newRow("point, no decimals") << "10:00:00." << qint64(0);
    QTest::newRow("five decimals") << "10:00:00.12345" << qint64(0);
    QTest::newRow("trailing blank") << "10:00:00.1230 " << qint64(0);
    QTest::newRow("single-digit hour") << "9:00:00.123" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    // Non-numeric minutes count as zero instead of failing. Only the fraction and the overall
    // range are strict.
    QTest::newRow("non-numeric minutes") << "10:2x:00.0000" << qint64(360000000);
    QTest::newRow("largest") << "59:39:08.3647" << qint64(2147483647);
    // The hour -1 makes the whole value negative, fraction included: -(36000000 + 120).
    QTest::newRow("negative hour joins the fraction") << "-1:00:00.0120" << qint64(-36000120);
}

void TstTimeValues::timeTextValue()
{
    QFETCH(QString, text);
    QFETCH(qint64, value);
    QCOMPARE(TimeTextValue(text), value);
}

// Each row throws ConversionError: a non-digit, sign or blank in the fraction, or a total above
// 2147483647. The highest fields, 99 h alone, already give 3564000000.
void TstTimeValues::timeTextValueFails_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("letter in fraction") << "10:00:00.12a0";
    QTest::newRow("letters only") << "10:00:00.abcd";
    QTest::newRow("signed fraction") << "10:00:00.+123";
    QTest::newRow("blank in fraction") << "10:00:00.1 3";
    QTest::newRow("one past 32 bits") << "59:39:08.3648";
    QTest::newRow("largest fields") << "99:99:99.9999";
}

void TstTimeValues::timeTextValueFails()
{
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(ConversionError, TimeTextValue(text));
}

void TstTimeValues::timeTextValueOfTimeText()
{
    // TimeText takes milliseconds and TimeTextValue returns ten-thousandths, hence the factor 10.
    // 86400000 round-trips because it prints as 24:00 instead of wrapping.
    for (const qint32 ms : {0, 1, 999, 37425678, 86399999, 86400000})
        QCOMPARE(TimeTextValue(TimeText(ms)), qint64(ms) * 10);
}

// Input is in ten-thousandths of a second. Positive values below 100 h are right-aligned to 13
// characters, and hours or minutes are left out while they are zero. The hours are not cut, so
// 3600000000 widens the text to 100:00:00.0000. The negative rows fix the current output as it is.
void TstTimeValues::elapsedText_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "       0.0000";
    QTest::newRow("fraction padded") << qint64(5) << "       0.0005";
    QTest::newRow("below 10 s") << qint64(59999) << "       5.9999";
    QTest::newRow("below 1 min") << qint64(123456) << "      12.3456";
    QTest::newRow("one minute") << qint64(600000) << "    1:00.0000";
    QTest::newRow("minutes") << qint64(14256780) << "   23:45.6780";
    QTest::newRow("one hour") << qint64(36000000) << " 1:00:00.0000";
    QTest::newRow("ten hours") << qint64(360000000) << "10:00:00.0000";
    QTest::newRow("largest two-digit hours") << qint64(599999999) << "16:39:59.9999";
    QTest::newRow("hundred hours") << qint64(3600000000) << "100:00:00.0000";
    QTest::newRow("negative fraction only") << qint64(-5) << "       0.0-05";
    QTest::newRow("negative seconds") << qint64(-12345) << "       -1.-2345";
    QTest::newRow("negative minute") << qint64(-600000) << "       -60.0000";
}

void TstTimeValues::elapsedText()
{
    QFETCH(qint64, value);
    QFETCH(QString, text);
    QCOMPARE(ElapsedText(value), text);
}

void TstTimeValues::withTrailingBackslash_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("result");
    // The rows expect a '/' appended only when missing, and empty text becomes "/".
    QTest::newRow("empty") << "" << "/";
    QTest::newRow("root") << "/" << "/";
    QTest::newRow("without") << "/opt/lapix" << "/opt/lapix/";
    QTest::newRow("with") << "/opt/lapix/" << "/opt/lapix/";
}

void TstTimeValues::withTrailingBackslash()
{
    QFETCH(QString, path);
    QFETCH(QString, result);
    QCOMPARE(WithTrailingBackslash(path), result);
}

// Decimals are padded on the right to four digits, and a fifth decimal is dropped instead of
// rejected. Missing or non-numeric parts count as zero, so "10:00:00.1x" loses the whole fraction.
// Blank hours with 5 minutes give 3000000. Hours are not wrapped at a day: 25 h gives 900000000.
void TstTimeValues::timeTextToUnits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("units");
    QTest::newRow("four decimals") << "10:23:45.6780" << qint64(374256780);
    QTest::newRow("three decimals") << "10:23:45.678" << qint64(374256780);
    QTest::newRow("two decimals") << "10:23:45.67" << qint64(374256700);
    QTest::newRow("one decimal") << "10:23:45.6" << qint64(374256000);
    QTest::newRow("fifth decimal dropped") << "10:23:45.67891" << qint64(374256789);
    QTest::newRow("no decimals") << "10:23:45" << qint64(374250000);
    QTest::newRow("start, no decimals") << "10:00:00" << qint64(360000000);
    QTest::newRow("start, four decimals") << "10:00:00.0000" << qint64(360000000);
    QTest::newRow("point only") << "10:00:00." << qint64(360000000);
    QTest::newRow("hours only") << "10" << qint64(360000000);
    QTest::newRow("minutes cut") << "10:2" << qint64(360000000);
    QTest::newRow("blank hours") << "  :05:00" << qint64(3000000);
    QTest::newRow("non-numeric minutes") << "10:xx:00.0000" << qint64(360000000);
    QTest::newRow("non-numeric decimals") << "10:00:00.1x" << qint64(360000000);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("after midnight, beyond 24 h") << "25:00:00.0000" << qint64(900000000);
}

void TstTimeValues::timeTextToUnits()
{
    QFETCH(QString, text);
    QFETCH(qint64, units);
    QCOMPARE(TimeTextToUnits(text), units);
}

// The result is in milliseconds, so at most three decimals count and the fourth is dropped. Text
// that is not a time gives 0.
void TstTimeValues::startTextToMs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("four decimals") << "10:00:00.0000" << qint64(36000000);
    QTest::newRow("no decimals") << "10:00:00" << qint64(36000000);
    QTest::newRow("two decimals") << "10:23:45.67" << qint64(37425670);
    QTest::newRow("one decimal") << "10:23:45.6" << qint64(37425600);
    QTest::newRow("fourth decimal dropped") << "10:23:45.6789" << qint64(37425678);
    QTest::newRow("non-numeric decimals") << "10:00:00.x" << qint64(36000000);
    QTest::newRow("not a time") << "abc" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
}

void TstTimeValues::startTextToMs()
{
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    QCOMPARE(StartTextToMs(text), ms);
}

// Only two-digit fields and at most three decimals are accepted; any other form gives 0 instead of
// throwing. For example, 01:30:15.2 is 3600000 + 1800000 + 15000 + 200 = 5415200.
void TstTimeValues::minLapToMs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("whole seconds") << "00:05:00" << qint64(300000);
    QTest::newRow("tenths") << "00:05:00.5" << qint64(300500);
    QTest::newRow("hundredths") << "00:05:00.55" << qint64(300550);
    QTest::newRow("thousandths") << "00:05:00.555" << qint64(300555);
    QTest::newRow("all fields") << "01:30:15.2" << qint64(5415200);
    QTest::newRow("four decimals") << "00:05:00.5555" << qint64(0);
    QTest::newRow("single-digit hour") << "0:05:00" << qint64(0);
    QTest::newRow("point, no decimals") << "00:05:00." << qint64(0);
    QTest::newRow("no point before decimals") << "00:05:00x5" << qint64(0);
    QTest::newRow("blank hours") << "  :05:00" << qint64(0);
    QTest::newRow("blank seconds") << "00:05:  " << qint64(0);
    QTest::newRow("no seconds") << "00:05:" << qint64(0);
    QTest::newRow("non-numeric decimals") << "00:05:00.x" << qint64(0);
    QTest::newRow("wrong separators") << "00-05-00" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
}

void TstTimeValues::minLapToMs()
{
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    QCOMPARE(MinLapToMs(text), ms);
}

// These tests need no widgets, so no QApplication is created.
QTEST_GUILESS_MAIN(TstTimeValues)
#include "tst_timevalues.moc"
