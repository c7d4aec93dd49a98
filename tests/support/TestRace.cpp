/*
 * Builds the SQL that seeds a race database from a TestRace, and the reader CSV that TestReads
 * plays. sql() first collects rows into one list per table. It then writes the execinfo row and
 * one multi-row INSERT for each of env, result, relaymember and tagid_zek, in that order. A table
 * whose list stayed empty gets no statement. csv() merges the generated passings with the extra
 * ones and writes two lines per passing in time order.
 */
#include "TestRace.h"

#include <QStringList>

#include <algorithm>

namespace {

QString bib(int number)
{
    // Pads to four digits with zeros: 7 gives "0007" and 15 gives "0015". Numbers of five digits
    // or more come out unpadded.
    return QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0'));
}

QString chipRow(int chip, const QString &zek, int number)
{
    // The chip fills the first and fourth columns and the number fills the third and fifth. With
    // chip 1001, bib "0001" and number 1 the row is (1001,'0001','1',1001,1,0).
    return QStringLiteral("(%1,'%2','%3',%1,%3,0)").arg(chip).arg(zek).arg(number);
}

} // namespace

QString TestRace::sql() const
{
    QString sql = QStringLiteral("INSERT INTO execinfo VALUES (1,'%1',0);\n").arg(game);
    QStringList classRows, results, chips, members;
    for (const Class &c : classes)
        classRows << QStringLiteral("('%1',%2,1,%3,%4,%5)")
                         .arg(game)
                         .arg(c.number)
                         .arg(c.laps)
                         .arg(c.legs)
                         .arg(c.passingsPerLap);
    // Every individual runner goes into the first listed class. With no classes listed, runners
    // still get class 1.
    const int runnerClass = classes.isEmpty() ? 1 : classes.first().number;
    for (int i = 1; i <= runners; ++i) {
        // With started at -1 every runner has started. With started 2 and four runners, runners 3
        // and 4 get an empty start time and an empty status.
        const bool hasStarted = started < 0 || i <= started;
        results << QStringLiteral("('%1','%2',%3,'%4','%5')")
                       .arg(game, bib(i))
                       .arg(runnerClass)
                       .arg(hasStarted ? QStringLiteral("10:00:00.0000") : QString(),
                            hasStarted ? QStringLiteral("T") : QString());
        chips << chipRow(firstChip + i - 1, bib(i), i);
    }
    if (relay) {
        results << QStringLiteral("('%1','%2',%3,'10:00:00.0000','T')")
                       .arg(game, bib(relay->entry))
                       .arg(relay->classNumber);
        for (const Leg &leg : relay->legs) {
            members << QStringLiteral("('%1','%2',%3,'%2','%4',%5)")
                           .arg(game, bib(relay->entry))
                           .arg(leg.number)
                           .arg(leg.started)
                           .arg(relay->classNumber);
            // Leg 2 of entry 15 gives 2015. It is the chip's bib and, when the leg has no chip of
            // its own, also its chip number.
            const int legBib = leg.number * 1000 + relay->entry;
            chips << chipRow(leg.chip ? leg.chip : legBib, QString::number(legBib), leg.number);
        }
    }
    if (!classRows.isEmpty())
        sql += QStringLiteral("INSERT INTO env (tcode,class,`rank`,lapn,relayn,`1lapn`) VALUES ")
            + classRows.join(u',') + QStringLiteral(";\n");
    if (!results.isEmpty())
        sql += QStringLiteral("INSERT INTO result (tcode,zek,class1,startedtime,status) VALUES ")
            + results.join(u',') + QStringLiteral(";\n");
    if (!members.isEmpty())
        sql += QStringLiteral("INSERT INTO relaymember (tcode,zek,num,tmrzek,startedtime,class1) VALUES ")
            + members.join(u',') + QStringLiteral(";\n");
    if (!chips.isEmpty())
        sql += QStringLiteral("INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES ")
            + chips.join(u',') + QStringLiteral(";\n");
    return sql;
}

QByteArray TestReads::csv() const
{
    // The extra passings go into the same list, so the sort interleaves them with the generated
    // ones.
    QList<std::pair<int, int>> all = more;
    for (int p = 0; p < passings; ++p)
        for (int i = 1; i <= runners; ++i)
            all.append({first + p * lapGap + (i - 1) * runnerGap, 1000 + i});
    // Pairs sort by time and then by chip, so passings at equal times come out in chip order.
    std::sort(all.begin(), all.end());
    QByteArray csv;
    for (const auto &[time, chip] : all)
        csv += QByteArray::number(time) + ',' + QByteArray::number(chip) + ",S,1\n"
            + QByteArray::number(time + 300) + ',' + QByteArray::number(chip) + ",E,1\n";
    return csv;
}
