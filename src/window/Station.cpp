#include "window/Station.h"

#include "core/HandlerBoundary.h"
#include "core/ReaderOpen.h"
#include "core/uLog.h"
#include "database/TDM1.h"
#include "database/TournamentInfo.h"
#include "output/CommX/CommX.h"
#include "output/FinSender.h"
#include "output/OutputSettings.h"
#include "output/OutputWatch.h"
#include "output/TimerLineOutbox.h"
#include "reader/ReaderConnection.h"
#include "reader/ReaderWatch.h"
#include "station/ChipPathThread.h"
#include "station/StationStatus.h"
#include "tools/ChipListExport.h"
#include "tools/DataCheck.h"
#include "tools/DocumentOpener.h"
#include "tools/MinLapEditor.h"
#include "tools/TipRegistration.h"
#include "window/StatusStrip.h"
#include "window/TForm5.h"
#include "window/Udatacheck.h"
#include "window/bind/OutputFrameBinder.h"
#include "window/bind/ReaderFrameBinder.h"
#include "window/bind/RegistrationBinder.h"
#include "window/bind/TournamentBinder.h"

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QStandardPaths>

namespace {

// Without a display (a headless run) there is no desktop to open a workbook in.
bool hasDesktop()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// The reader is open from a successful Open until its Close is done: bClose is enabled just then.
ReaderOpen readerOpenOn(TForm5 &form)
{
    return [&form] { return form.ui().bClose->isEnabled(); };
}

// Exported workbooks go where the operator looks for documents.
QString workbookFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("Lapix"));
}

} // namespace
#include <QTimer>

#include <algorithm>
#include <cstdio>

// The logic behind the main window's frames, each bound to its controls.
struct Station::Logic
{
    Logic(TForm5 &form, TDM1 &dm, TFdatacheck &datacheckWindow)
        : commX1(*form.ui().CommX1)
        , reader(form.state(), form, *form.ui().Timer1)
        , timerLines(*form.ui().CommX1)
        , outbox(timerLines)
        , tournament(dm, form.state(), form.dialogs(), readerOpenOn(form))
        , minLap(dm, form.state())
        , output(*form.ui().CommX1, outbox, form.state(), form.dialogs(), readerOpenOn(form))
        , fin(outbox, dm, form.state())
        , datacheck(dm, form.state(), *datacheckWindow.ui().Timer1, form.dialogs())
        , registration(dm, form, form.dialogs(), form.StationLog(), readerOpenOn(form))
        , opener(hasDesktop() ? std::make_unique<DocumentOpener>() : nullptr)
        , chipList(dm, form.dialogs(), workbookFolder(), opener.get())
        , readerWatch([&form] { return form.state().ReaderPort; })
        , outputWatch(*form.ui().CommX1, outbox)
        , chipPath(dm, form.state(), form, form.dialogs(), form.StationLog(), *form.ui().Timer1, outbox)
    {
        bindReaderFrame(form, reader, form.dialogs());
        bindTournament(form, tournament, minLap, form.dialogs());
        bindOutputFrame(form, output, fin, dm, form.dialogs());
        datacheckWindow.attach(datacheck, form.dialogs());
        QObject::connect(form.ui().CuteButton3, &QPushButton::clicked, &datacheckWindow,
                         &TFdatacheck::CuteButton3Click);
        bindRegistrationPanel(form, registration, chipList, dm.DStipno, form.dialogs());
        QObject::connect(&form, &TForm5::started, &form,
                         [this, &form] { runHandler(form.dialogs(), [this] { registration.startCounters(); }); });
        bindStatus(form, dm);
    }

    // The output port is closed while the outbox still hears which lines left:
    // those that leave during the close's wait count as sent, the others go
    // again at the next start.
    ~Logic() { commX1.Close(); }

    void bindStatus(TForm5 &form, TDM1 &dm)
    {
        QObject::connect(&readerWatch, &ReaderWatch::changed, &status, &StationStatus::setReader);
        QObject::connect(&outputWatch, &OutputWatch::changed, &status, &StationStatus::setOutput);
        QObject::connect(&chipPath, &ChipPathThread::databaseErrorChanged, &status,
                         &StationStatus::setDatabaseError);
        QObject::connect(&chipPath, &ChipPathThread::plainStatementsChanged, &status,
                         &StationStatus::setPlainStatements);
        QObject::connect(&chipPath, &ChipPathThread::lineChanged, &status, &StationStatus::setLine);
        QObject::connect(&dm.background(), &BackgroundReader::waitingChanged, &status,
                         &StationStatus::setWindowReadsWaiting);
        const auto showDatabase = [this, &dm] {
            static const char *const names[] = {"Local", "Test", "Server", "Release"};
            const int profile = std::clamp(dm.dbIndex(), 0, 3);
            const QString source =
                dm.dataSource().isEmpty() ? TDM1::dataSourceLine(profile).section(u'=', 1) : dm.dataSource();
            status.setDatabase(QStringLiteral("%1 (%2)").arg(
                                   QLatin1String(names[profile]),
                                   dm.nodeName().isEmpty()
                                       ? source
                                       : QStringLiteral("%1 ノード %2").arg(source, dm.nodeName())),
                               dm.isConnected());
            status.setDatabaseFailover(dm.failoverNote());
            status.setChipPathWaiting(chipPath.waitingMs());
        };
        QObject::connect(&dm, &TDM1::dbIndexChanged, &status, showDatabase);
        QObject::connect(&dm, &TDM1::failedOver, &status, showDatabase);
        databaseTimer.setInterval(1000);
        QObject::connect(&databaseTimer, &QTimer::timeout, &status, showDatabase);
        databaseTimer.start();
        showDatabase();

        // Where the log goes, said at start-up; a log that cannot be written, said once.
        TLog &log = form.StationLog();
        // Every failover is kept in the log, the one made while connecting at load
        // too, and so are timer lines sent again.
        const auto logNote = [&log](const QString &text) {
            std::fprintf(stderr, "lapix-station: %s\n", qPrintable(text));
            try {
                log.WriteEntry(
                    QStringLiteral("-- %1 %2")
                        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                             text));
            } catch (const LogWriteError &) {
                // Reported through the log's failure report.
            }
        };
        QObject::connect(&dm, &TDM1::failedOver, &status, logNote);
        QObject::connect(&chipPath, &ChipPathThread::failedOver, &status, logNote);
        QObject::connect(&chipPath, &ChipPathThread::failedOver, &status, showDatabase);
        QObject::connect(&outbox, &TimerLineOutbox::sentAgain, &status, [logNote](int lines) {
            logNote(QStringLiteral("タイマー出力の送信を確認できなかった%1行を再送しました").arg(lines));
        });
        if (!dm.failoverNote().isEmpty())
            logNote(QStringLiteral("データベースの接続先を切り替えました: %1").arg(dm.failoverNote()));
        std::fprintf(stderr, "lapix-station: Default.log: %s\n", qPrintable(log.path()));
        status.setLogPath(log.path());
        // The chip path's thread writes to the log too: the strip hears of it on its own thread.
        log.setFailureReport([this](const QString &reason) {
            if (!reason.isEmpty())
                std::fprintf(stderr, "lapix-station: Default.log cannot be written, entries are lost: %s\n",
                             qPrintable(reason));
            QMetaObject::invokeMethod(&status, [this, reason] { status.setLogFailure(reason); });
        });
        form.ui().Status->bind(status);
    }

    TCommX &commX1;
    ReaderConnection reader;
    CommXLinePort timerLines;
    TimerLineOutbox outbox; // every line of CommX1: recorded, FIN and test text
    TournamentInfo tournament;
    MinLapEditor minLap;
    OutputSettings output;
    FinSender fin;
    DataCheck datacheck;
    TipRegistration registration;
    std::unique_ptr<DocumentOpener> opener; // none without a desktop
    ChipListExport chipList;
    ReaderWatch readerWatch;
    OutputWatch outputWatch;
    StationStatus status;
    QTimer databaseTimer;
    // Last: its thread ends first, while everything it reports to is still there.
    ChipPathThread chipPath;
};

Station::Station(DialogService &dialogs, const QString &settingsPath)
    : m_form(std::make_unique<TForm5>(dialogs, settingsPath)),
      m_datacheck(std::make_unique<TFdatacheck>()),
      m_dm(std::make_unique<TDM1>())
{
    m_form->attach(*m_dm, *m_datacheck);
    m_logic = std::make_unique<Logic>(*m_form, *m_dm, *m_datacheck);
}

void Station::setSliceTransactions(bool on)
{
    m_logic->chipPath.setSliceTransactions(on);
}

Station::~Station()
{
    // The logic refers to the window's timers and port, the windows' handlers to
    // the data module: undo in that order.
    m_logic.reset();
    m_form.reset();
    m_datacheck.reset();
    m_dm.reset();
}
