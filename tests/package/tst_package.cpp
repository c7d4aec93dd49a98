// The install rules and the Debian package: what lands where, and that an
// installed tree runs on its own, with nothing taken from the build folder.

#include "core/uLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// BuildDir is both the tree that gets installed and the text that ldd output must never contain.
// LibDir is the library folder relative to the prefix, so the expected paths follow it, such as
// LibDir + "/libktcomm.so" and m_prefix + '/' + LibDir.
const QString BuildDir = QStringLiteral(LAPIX_BUILD_DIR);
const QString LibDir = QStringLiteral(LAPIX_INSTALL_LIBDIR);

// The outcome of one finished child program, with its captured standard output and standard error.
struct Run
{
    // Stays -1 when the program fails to start, runs past the timeout or crashes, so a comparison
    // with 0 fails in each of those cases. Otherwise it holds the exit code.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end; the environment is the test's own plus extra.
Run run(const QString &program, const QStringList &args, const QStringList &extraEnv = {},
        const QStringList &unsetEnv = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Names are removed before the extra pairs go in, so a name given in both lists ends up set.
    for (const QString &name : unsetEnv)
        env.remove(name);
    // Each pair splits at its first '=': "DESTDIR=/a=b" sets DESTDIR to "/a=b", because
    // section(u'=', 1) runs to the end. A pair with no '=' sets that name to an empty value.
    for (const QString &pair : extraEnv)
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    process.setProcessEnvironment(env);
    process.start(program, args);
    Run result;
    // Ten minutes, enough for a whole cpack run. On a failed start or a timeout the result comes
    // back with status -1 and empty output.
    if (!process.waitForStarted() || !process.waitForFinished(600000))
        return result;
    // A crash gives -1 even when exitCode() would read 0, so a crash never passes as success.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Every file and link below prefix, relative to it.
QSet<QString> filesBelow(const QString &root)
{
    QSet<QString> files;
    // Links to files count as files because NoSymLinks is not given. System also lists links whose
    // target is missing, so a dangling library link still shows up in the comparison.
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(QDir(root).relativeFilePath(it.next()));
    return files;
}

// The exact set that both the staged install and the .deb must match: any extra or missing path
// fails the comparison. It lists the three libktcomm names, the public headers, the desktop entry,
// the icon, the manual pages, the schemas and the docs.
QSet<QString> expectedFiles()
{
    return {
        QStringLiteral("bin/lapix-station"),
        QStringLiteral("bin/lapix-reader-emulator"),
        QStringLiteral("bin/lapix-timer-monitor"),
        LibDir + QStringLiteral("/libktcomm.so"),
        LibDir + QStringLiteral("/libktcomm.so.1"),
        LibDir + QStringLiteral("/libktcomm.so.1.0"),
        QStringLiteral("include/ktcomm/ktcomm.h"),
        QStringLiteral("include/ktcomm/ktcomm_stats.h"),
        QStringLiteral("include/ktcomm/ktcomm_rewind.h"),
        QStringLiteral("share/applications/lapix-station.desktop"),
        QStringLiteral("share/icons/hicolor/scalable/apps/lapix-station.svg"),
        QStringLiteral("share/man/man1/lapix-station.1"),
        QStringLiteral("share/man/man1/lapix-reader-emulator.1"),
        QStringLiteral("share/man/man1/lapix-timer-monitor.1"),
        QStringLiteral("share/lapix/schema/racedb.sql"),
        QStringLiteral("share/lapix/schema/demo.sql"),
        QStringLiteral("share/lapix/schema/lapix_progress.sql"),
        QStringLiteral("share/doc/lapix/README.md"),
        QStringLiteral("share/doc/lapix/reader-protocol.md"),
    };
}

} // namespace

class TstPackage final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stagedTreeRunsOnItsOwn_data();
    void stagedTreeRunsOnItsOwn();
    void installedStationLogsOutsideItsFolder();
    void manualPagesDescribeEachProgram_data();
    void manualPagesDescribeEachProgram();
    void debianPackage();

private:
    // Lives as long as the test object, so the staged tree stays for every test function and is
    // removed when the object is destroyed.
    QTemporaryDir m_stage;
    // Set by initTestCase to <stage>/usr. Every later test reads programs and pages from it.
    QString m_prefix;
};

void TstPackage::initTestCase()
{
    QVERIFY(m_stage.isValid());
    m_prefix = m_stage.filePath(QStringLiteral("usr"));
    // cmake puts each file under DESTDIR followed by the /usr prefix, which gives <stage>/usr: the
    // same layout the package has below its root.
    const Run install = run(QStringLiteral(LAPIX_CMAKE), {QStringLiteral("--install"), BuildDir,
                                                         QStringLiteral("--prefix"), QStringLiteral("/usr")},
                            {QStringLiteral("DESTDIR=") + m_stage.path()});
    QVERIFY2(install.status == 0, install.err.constData());
    // Compares the whole tree at once, so a stray or missing file fails here before any program
    // runs.
    QCOMPARE(filesBelow(m_prefix), expectedFiles());
}

void TstPackage::stagedTreeRunsOnItsOwn_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("station") << QStringLiteral("lapix-station");
    QTest::newRow("reader emulator") << QStringLiteral("lapix-reader-emulator");
    QTest::newRow("timer monitor") << QStringLiteral("lapix-timer-monitor");
}

void TstPackage::stagedTreeRunsOnItsOwn()
{
    QFETCH(QString, program);
    // Runs the staged binary itself, never the one in the build folder.
    const QString binary = m_prefix + QStringLiteral("/bin/") + program;

    // No display and no library path: the station must answer before it needs either.
    const QStringList unset{QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("DISPLAY"),
                            QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")};
    // All four variables are removed, so the program gets no display and no extra library path.
    const Run version = run(binary, {QStringLiteral("--version")}, {}, unset);
    QCOMPARE(version.status, 0);
    // trimmed() drops the trailing newline. For the station the expected output is "lapix-station
    // " followed by LAPIX_VERSION_TEXT.
    QCOMPARE(version.out.trimmed(), (program + u' ' + QStringLiteral(LAPIX_VERSION_TEXT)).toUtf8());

    // Every library it loads comes from the system or the staged tree.
    const Run ldd = run(QStringLiteral("ldd"), {binary}, {}, unset);
    QCOMPARE(ldd.status, 0);
    QVERIFY2(!ldd.out.contains(BuildDir.toUtf8()), ldd.out.constData());
    QVERIFY2(!ldd.out.contains("not found"), ldd.out.constData());
    // Only the station's libktcomm is traced to the staged copy.
    if (program == QLatin1String("lapix-station")) {
        // On a line such as "libktcomm.so.1 => <stage>/usr/<libdir>/libktcomm.so.1 (0x…)", the
        // capture is the path after "=>".
        const QRegularExpressionMatch ktcomm =
            QRegularExpression(QStringLiteral("libktcomm\\.so\\.1 => (\\S+)")).match(QString::fromUtf8(ldd.out));
        QVERIFY2(ktcomm.hasMatch(), ldd.out.constData());
        // canonicalFilePath follows links, so the loaded libktcomm.so.1 link and the staged
        // libktcomm.so.1.0 file compare as one file. A path that does not exist gives an empty
        // string and fails.
        QCOMPARE(QFileInfo(ktcomm.captured(1)).canonicalFilePath(),
                 QFileInfo(m_prefix + u'/' + LibDir + QStringLiteral("/libktcomm.so.1.0")).canonicalFilePath());
    }
}

// The staged bin/ is writable, as /usr/bin is to root; the station's log
// still goes to the user's state folder, never among the system's programs.
void TstPackage::installedStationLogsOutsideItsFolder()
{
    const QString bin = m_prefix + QStringLiteral("/bin");
    // Precondition: the check below means something only when the folder is writable.
    QVERIFY(QFileInfo(bin).isWritable());
    QTemporaryDir state;
    // Given the writable bin/ and a state folder, the chosen log folder is the state folder with a
    // trailing '/'.
    QCOMPARE(TLog::chooseFolder(bin, state.path()), state.path() + u'/');
}

void TstPackage::manualPagesDescribeEachProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::newRow("station") << QStringLiteral("lapix-station") << QStringLiteral("--headless");
    QTest::newRow("reader emulator") << QStringLiteral("lapix-reader-emulator") << QStringLiteral("--runners");
    QTest::newRow("timer monitor") << QStringLiteral("lapix-timer-monitor") << QStringLiteral("--output");
}

void TstPackage::manualPagesDescribeEachProgram()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    // Each row opens the staged page, for example share/man/man1/lapix-reader-emulator.1.
    QFile page(m_prefix + QStringLiteral("/share/man/man1/") + program + QStringLiteral(".1"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    // The page's .TH header names the program in capitals, such as "LAPIX-STATION".
    QVERIFY(text.contains(QStringLiteral(".TH ") + program.toUpper()));
    // Man source writes hyphens as "\-", so "--output" is searched as "\-\-output". The copy keeps
    // the fetched option unchanged. On failure the first 600 characters are printed.
    QVERIFY2(text.contains(QString(option).replace(u'-', QStringLiteral("\\-"))), qPrintable(text.left(600)));
}

void TstPackage::debianPackage()
{
    QTemporaryDir out;
    // -B writes the package into the temporary folder, away from the build tree.
    const Run cpack = run(QStringLiteral(LAPIX_CPACK),
                          {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out.path(),
                           QStringLiteral("--config"), BuildDir + QStringLiteral("/CPackConfig.cmake")});
    QVERIFY2(cpack.status == 0, (cpack.out + cpack.err).constData());
    // Exactly one lapix_*.deb must come out; its name is then taken as it stands.
    const QStringList debs = QDir(out.path()).entryList({QStringLiteral("lapix_*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    const QString deb = out.filePath(debs.first());

    // The same files as the install rules give, under /usr.
    const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
    QCOMPARE(contents.status, 0);
    QSet<QString> files;
    // Matches tar-style listing lines that start with '-' for a file or 'l' for a link: mode,
    // owner, size, date, time, then ./usr/<path>. Directory lines start with 'd' and are skipped.
    // On a link line, \S+ stops at the space before "->", so only the link's own path is captured.
    const QRegularExpression entry(QStringLiteral("^[-l]\\S+\\s+\\S+\\s+\\d+\\s+\\S+\\s+\\S+\\s+\\./usr/(\\S+)"));
    for (const QByteArray &line : contents.out.split('\n')) {
        const QRegularExpressionMatch match = entry.match(QString::fromUtf8(line));
        if (match.hasMatch())
            files.insert(match.captured(1));
    }
    QCOMPARE(files, expectedFiles());

    // Linked libraries by dpkg-shlibdeps, run-time pieces by hand; libktcomm is the package's own.
    const Run depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, QStringLiteral("Depends")});
    QCOMPARE(depends.status, 0);
    // Each name must appear somewhere in the Depends field text.
    for (const char *needed : {"libqt6widgets6", "libqt6core6", "libodbc2", "libc6", "qt6-qpa-plugins",
                               "odbc-mariadb", "fonts-ipafont-gothic", "libxlsxwriter4"})
        QVERIFY2(depends.out.contains(needed), depends.out.constData());
    // libktcomm ships inside this package, so no package with "ktcomm" in its name may appear
    // among its dependencies.
    QVERIFY2(!depends.out.contains("ktcomm"), depends.out.constData());
    const Run recommends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, QStringLiteral("Recommends")});
    for (const char *wanted : {"qt6-translations-l10n", "xdg-utils"})
        QVERIFY2(recommends.out.contains(wanted), recommends.out.constData());
}

// Runs the test with a QCoreApplication; nothing here needs a GUI.
QTEST_GUILESS_MAIN(TstPackage)
#include "tst_package.moc"
