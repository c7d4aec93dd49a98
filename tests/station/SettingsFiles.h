/*
 * Shared helpers for the station's settings tests. FreshFile holds the text a first start writes
 * at close: every key in order with its default, and no port chosen. contentOf and writeFile read
 * or replace a whole file, so a test can seed a settings file and compare what the station left
 * behind.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

// The settings file that a first start writes at close: every key, in order,
// with its default (no port chosen).
inline const QByteArray FreshFile = "[Port]\n"
                                    "Porttag=-1\n"
                                    "TagPortName=\n"
                                    "TagPortDevice=\n"
                                    "Porttmr=-1\n"
                                    "TmrPortName=\n"
                                    "TmrPortDevice=\n"
                                    "TagType=0\n"
                                    "Tmrsig=0\n"
                                    "LineFeed=0\n"
                                    "CarrigeReturn=1\n"
                                    "TmrFin=0\n"
                                    "TmrSt=0\n"
                                    "LineRole=0\n"
                                    "[Self]\n"
                                    "Left=0\n"
                                    "Top=0\n"
                                    "[DB]\n"
                                    "DbIndex=0\n"
                                    "[ENV]\n"
                                    "SBTime=0\n";

// Returns an empty array when the file cannot be opened, so a file that was never written compares
// equal to empty content.
inline QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates and replaces the whole file. A failed QVERIFY or QCOMPARE returns only from this
// helper, so the calling test goes on unless it checks QTest::currentTestFailed() afterwards.
inline void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A short write fails here instead of leaving a partial settings file for the test to read.
    QCOMPARE(file.write(content), content.size());
}
