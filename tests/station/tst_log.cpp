/*
 * Checks TLog, the station's log file writer. It covers where the log folder is and what the file
 * is called, and how entries are appended with CRLF endings in Windows-31J text. It also covers
 * how a failed write throws LogWriteError and is reported once per outage, how a batch is held
 * back until endBatch, and how the writer follows the file's name when the file is moved or
 * deleted. Each test works in its own QTemporaryDir and compares the file's bytes through
 * contentOf.
 */
#include "core/uLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Empty array when the file cannot be opened, so a log that was never created compares equal to
// empty content.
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
    void folderChoice_data();
    void folderChoice();
    void stateFolderFollowsXdg();
    void failureReportedOncePerOutage();
    void batchGoesOutWhole();
    void logMovedAwayOrDeleted_data();
    void logMovedAwayOrDeleted();
};

void TstLog::folderAndName()
{
    // Spaces around the folder are trimmed, and a trailing '/' is added.
    const TLog log(QStringLiteral("  /opt/lapix  "));
    QCOMPARE(log.folder(), QStringLiteral("/opt/lapix/"));
    QCOMPARE(log.fileName(), QStringLiteral("Default.log"));
    // The test program's folder is a writable build tree.
    QCOMPARE(TLog::defaultFolder(), QCoreApplication::applicationDirPath() + u'/');
}

void TstLog::firstEntryCreatesTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Default.log"));
    QVERIFY(!QFile::exists(path));
    // WriteEntry adds CRLF even to text that already ends in CRLF, which leaves a blank line.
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
        // An empty entry still writes its CRLF: that is the blank line between one and two.
        first.WriteEntry(QString());
    }
    // A new instance, with or without the trailing '/', appends to the same file instead of
    // truncating it.
    TLog(dir.path() + u'/').WriteEntry(QStringLiteral("two"));
    QCOMPARE(contentOf(path), QByteArray("one\r\n\r\ntwo\r\n"));
}

void TstLog::japaneseTextInWindows31J()
{
    QTemporaryDir dir;
    // The file gets Windows-31J bytes, not UTF-8; the expected array is that encoding of the
    // entry.
    TLog(dir.path()).WriteEntry(QStringLiteral("cname='男子～'"));
    QCOMPARE(contentOf(dir.filePath(QStringLiteral("Default.log"))),
             QByteArray("cname='\x92\x6a\x8e\x71\x81\x60'\r\n"));
}

void TstLog::missingCharactersBecomeQuestionMarks()
{
    QTemporaryDir dir;
    // Each character the code page lacks becomes a single '?'. That holds even for the emoji,
    // which takes two UTF-16 units.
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
        // Writes to /dev/full fail with no space left, so the log opens but its write fails.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
    } else {
        // Root ignores the permission bits, so a read-only file would not make its write fail.
        if (::geteuid() == 0)
            QSKIP("root writes read-only files");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner));
    }
    const TLog log(folder);
    // Every obstacle must surface as LogWriteError from WriteEntry, not as an entry silently lost.
    QVERIFY_THROWS_EXCEPTION(LogWriteError, log.WriteEntry(QStringLiteral("insert")));
}

void TstLog::folderChoice_data()
{
    QTest::addColumn<QString>("program");
    // Made below the test's folder first; a name ending in '*' is a program.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("besideProgram");
    QTest::newRow("writable program folder") << "bin" << QStringList{} << true;
    QTest::newRow("a folder of its own")
        << "lapix"
        << QStringList{"lapix/lapix-station*", "lapix/lapix-reader-emulator*", "lapix/libktcomm.so.1*",
                       "lapix/Lapix.ini"}
        << true;
    QTest::newRow("build tree") << "build/bin"
                                << QStringList{"build/CMakeCache.txt", "build/bin/lapix-station*",
                                               "build/bin/tst_log*"}
                                << true;
    QTest::newRow("beside other programs") << "bin" << QStringList{"bin/lapix-station*", "bin/ls*"} << false;
    QTest::newRow("bin of an installed tree")
        << "usr/bin" << QStringList{"usr/bin/lapix-station*", "usr/share/lapix/schema/racedb.sql"} << false;
    QTest::newRow("program folder missing") << "gone" << QStringList{} << false;
    QTest::newRow("program folder not a folder") << "file" << QStringList{} << false;
    QTest::newRow("read-only program folder") << "readonly" << QStringList{} << false;
}

void TstLog::folderChoice()
{
    QFETCH(QString, program);
    QFETCH(QStringList, files);
    QFETCH(bool, besideProgram);
    QTemporaryDir dir;
    const QString programFolder = dir.filePath(program);
    // name is taken by value so its trailing '*' can be chopped before the file is made.
    for (QString name : files) {
        const bool executable = name.endsWith(u'*');
        if (executable)
            name.chop(1);
        // Makes the file's parent folders first; the relative name is resolved under dir.
        QVERIFY(QDir(dir.path()).mkpath(QFileInfo(name).path()));
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (executable)
            QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    }
    // The state folder does not exist beforehand, so the write below proves it was created.
    const QString stateFolder = dir.filePath(QStringLiteral("state/Orvo Rare/Lapix"));
    // bin, file and readonly set up the program folder itself. gone is left missing, and the other
    // rows get theirs from their files.
    if (program == QLatin1String("bin")) {
        QVERIFY(QDir(dir.path()).mkpath(program));
    } else if (program == QLatin1String("file")) {
        QFile file(programFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (program == QLatin1String("readonly")) {
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QVERIFY(QDir(dir.path()).mkdir(program));
        // Read and execute only: the folder can be listed but not written to.
        QVERIFY(QFile::setPermissions(programFolder, QFile::ReadOwner | QFile::ExeOwner));
    }
    // From the rows: a writable folder holding only this suite's programs, or a folder under a
    // build tree, keeps the log beside the program. A folder shared with other programs, an
    // installed tree's bin, or a missing, non-folder or read-only folder sends it to the state
    // folder.
    const QString chosen = TLog::chooseFolder(programFolder, stateFolder);
    QCOMPARE(chosen, (besideProgram ? programFolder : stateFolder) + u'/');
    // The state folder is made, so the first entry can create the log there.
    TLog(chosen).WriteEntry(QStringLiteral("insert"));
    QCOMPARE(contentOf(chosen + QStringLiteral("Default.log")), QByteArray("insert\r\n"));
}

void TstLog::stateFolderFollowsXdg()
{
    // saved restores the caller's variable at the end; a null value means it was unset.
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/srv/state");
    QCOMPARE(TLog::stateFolder(), QStringLiteral("/srv/state/Orvo Rare/Lapix"));
    // A relative XDG_STATE_HOME is ignored and falls back to ~/.local/state, as when the variable
    // is unset.
    qputenv("XDG_STATE_HOME", "relative/state");
    QCOMPARE(TLog::stateFolder(), QDir::homePath() + QStringLiteral("/.local/state/Orvo Rare/Lapix"));
    qunsetenv("XDG_STATE_HOME");
    QCOMPARE(TLog::stateFolder(), QDir::homePath() + QStringLiteral("/.local/state/Orvo Rare/Lapix"));
    // Restored only if it was set before; otherwise it stays unset from the step above.
    if (!saved.isNull())
        qputenv("XDG_STATE_HOME", saved);
}

void TstLog::failureReportedOncePerOutage()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Default.log"));
    TLog log(dir.path());
    QStringList reports;
    // The report receives a reason naming the path when writing fails, and an empty reason when
    // writing works again.
    log.setFailureReport([&reports](const QString &reason) { reports << reason; });

    QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
    for (int i = 0; i < 3; ++i)
        QVERIFY_THROWS_EXCEPTION(LogWriteError, log.WriteEntry(QStringLiteral("lost")));
    // Three failed writes in a row make one report, not three.
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.first().contains(path), qPrintable(reports.first()));

    // Mended, then broken again: a new outage is reported again.
    QVERIFY(QFile::remove(path));
    // The first write after the outage reports recovery once; the second reports nothing, so the
    // count is 2.
    log.WriteEntry(QStringLiteral("kept"));
    log.WriteEntry(QStringLiteral("kept"));
    QCOMPARE(reports.size(), 2);
    QVERIFY(reports.last().isEmpty()); // written again
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
    // Breaking the file again after a recovery is a new outage and is reported again.
    QVERIFY_THROWS_EXCEPTION(LogWriteError, log.WriteEntry(QStringLiteral("lost")));
    QCOMPARE(reports.size(), 3);
    QVERIFY(!reports.last().isEmpty());
}

void TstLog::batchGoesOutWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Default.log"));
    const TLog log(dir.path());
    log.WriteEntry(QStringLiteral("before"));
    log.beginBatch();
    // Between beginBatch and endBatch entries are held back, so the file still shows only
    // "before".
    log.WriteEntry(QStringLiteral("one"));
    log.WriteEntry(QStringLiteral("two"));
    QCOMPARE(contentOf(path), QByteArray("before\r\n"));
    // endBatch writes the held entries together, in the order they were given.
    log.endBatch();
    QCOMPARE(contentOf(path), QByteArray("before\r\none\r\ntwo\r\n"));
    // An empty batch writes nothing; after it entries go out one by one again.
    log.beginBatch();
    log.endBatch();
    log.WriteEntry(QStringLiteral("after"));
    QCOMPARE(contentOf(path), QByteArray("before\r\none\r\ntwo\r\nafter\r\n"));
}

void TstLog::logMovedAwayOrDeleted_data()
{
    QTest::addColumn<bool>("moved");
    QTest::newRow("moved away") << true;
    QTest::newRow("deleted") << false;
}

// The open file follows its name: the next entry goes to a new Default.log.
void TstLog::logMovedAwayOrDeleted()
{
    QFETCH(bool, moved);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Default.log"));
    const QString aside = dir.filePath(QStringLiteral("old.log"));
    const TLog log(dir.path());
    log.WriteEntry(QStringLiteral("one"));
    // The file is renamed or removed while TLog keeps writing to that folder.
    QVERIFY(moved ? QFile::rename(path, aside) : QFile::remove(path));
    // The next entry goes to a fresh Default.log at the same path, not to the moved or deleted
    // file.
    log.WriteEntry(QStringLiteral("two"));
    QCOMPARE(contentOf(path), QByteArray("two\r\n"));
    if (moved)
        QCOMPARE(contentOf(aside), QByteArray("one\r\n"));
}

// GUILESS still creates a QCoreApplication, which applicationDirPath in folderAndName needs.
QTEST_GUILESS_MAIN(TstLog)
#include "tst_log.moc"
