#include "station/uLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TstLog final : public QObject
{
    Q_OBJECT

private slots:
    void folderAndName();
    void firstEntryCreatesTheFile();
    void entriesAppendAcrossInstances();
    void japaneseTextInWindows31J();
    void missingCharactersBecomeQuestionMarks();
    void failedWriteThrows_data();
    void failedWriteThrows();
};

void TstLog::folderAndName()
{
    const TLog log(QStringLiteral("  /opt/lapix  "));
    QCOMPARE(log.folder(), QStringLiteral("/opt/lapix/"));
    QCOMPARE(log.fileName(), QStringLiteral("Default.log"));
    QCOMPARE(TLog::defaultFolder(), QCoreApplication::applicationDirPath() + u'/');
}

void TstLog::firstEntryCreatesTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Default.log"));
    QVERIFY(!QFile::exists(path));
    TLog(dir.path()).WriteEntry(QStringLiteral("insert into tag values('1')\r\n"));
    QCOMPARE(contentOf(path), QByteArray("insert into tag values('1')\r\n\r\n"));
}

void TstLog::entriesAppendAcrossInstances()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Default.log"));
    {
        const TLog first(dir.path());
        first.WriteEntry(QStringLiteral("one"));
        first.WriteEntry(QString());
    }
    TLog(dir.path() + u'/').WriteEntry(QStringLiteral("two"));
    QCOMPARE(contentOf(path), QByteArray("one\r\n\r\ntwo\r\n"));
}

void TstLog::japaneseTextInWindows31J()
{
    QTemporaryDir dir;
    TLog(dir.path()).WriteEntry(QStringLiteral("cname='男子～'"));
    QCOMPARE(contentOf(dir.filePath(QStringLiteral("Default.log"))),
             QByteArray("cname='\x92\x6a\x8e\x71\x81\x60'\r\n"));
}

void TstLog::missingCharactersBecomeQuestionMarks()
{
    QTemporaryDir dir;
    TLog(dir.path()).WriteEntry(QStringLiteral("a\U0001F600b\u0101男"));
    QCOMPARE(contentOf(dir.filePath(QStringLiteral("Default.log"))), QByteArray("a?b?\x92\x6a\r\n"));
}

void TstLog::failedWriteThrows_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("folder missing") << "missing";
    QTest::newRow("log is a folder") << "folder";
    QTest::newRow("disk full") << "full";
    QTest::newRow("read-only file") << "readonly";
}

void TstLog::failedWriteThrows()
{
    QFETCH(QString, obstacle);
    QTemporaryDir dir;
    QString folder = dir.path();
    const QString path = dir.filePath(QStringLiteral("Default.log"));
    if (obstacle == QLatin1String("missing")) {
        folder = dir.filePath(QStringLiteral("gone"));
    } else if (obstacle == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Default.log")));
    } else if (obstacle == QLatin1String("full")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
    } else {
        if (::geteuid() == 0)
            QSKIP("root writes read-only files");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner));
    }
    const TLog log(folder);
    QVERIFY_THROWS_EXCEPTION(LogWriteError, log.WriteEntry(QStringLiteral("insert")));
}

QTEST_GUILESS_MAIN(TstLog)
#include "tst_log.moc"
