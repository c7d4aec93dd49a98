#pragma once

#include "chippath/TimingLine.h"
#include "output/OutputWatch.h"
#include "reader/ReaderWatch.h"

#include <QObject>
#include <QString>

#include <optional>

// What the status strip under the main window's controls says, one line each
// for the reader, the database, the output port and the log, and the station's
// place on its timing line when it shares the line or stands by. Fed by the
// watches and by whoever knows more (database outages, waiting timer lines);
// the strip only shows the texts.
class StationStatus final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void setReader(const ReaderWatch::Status &reader);
    void setOutput(const OutputWatch::Status &output);
    // The profile as the "MySQL" box names it, with its data source (and on a
    // cluster the node).
    void setDatabase(const QString &profile, bool connected);
    // When and from which node the station failed over since the last profile
    // switch; empty when it did not.
    void setDatabaseFailover(const QString &note);
    // Reads that arrived and wait for the database. Until someone sets it, the
    // reader's own queue stands for it.
    void setReadsWaiting(int reads);
    // The last database error; empty once the database works again.
    void setDatabaseError(const QString &text);
    // Why reads go one transaction each with every statement sent; empty when they do not.
    void setPlainStatements(const QString &why);
    // The windows' reads have waited on the database for a while (true), or
    // none waits any more.
    void setWindowReadsWaiting(bool waiting);
    // How long the chip path's statement under way has waited for the server
    // (0 when none runs); said from a second on.
    void setChipPathWaiting(qint64 ms);
    void setLogPath(const QString &path);
    // Empty: the log is written again.
    void setLogFailure(const QString &reason);
    // This station's role on its timing line and its partner's standing.
    void setLine(const LineStatus &line);

    QString readerText() const;
    QString databaseText() const;
    QString outputText() const;
    QString logText() const;
    QString lineText() const;
    // A lone main says nothing of its line.
    bool lineShown() const { return m_line.role == chip::StandbyRole || !m_line.partner.isEmpty(); }
    // The line is not as it should be: a standby alone or deciding alone, a partner silent or deciding alone.
    bool lineFailing() const;
    bool readerLost() const { return m_reader.open && m_reader.lost; }
    bool databaseFailing() const { return !m_dbConnected || !m_dbError.isEmpty(); }
    bool logFailing() const { return !m_logFailure.isEmpty(); }

    // "3秒前", "2分前": how long ago, for the strip.
    static QString ago(qint64 ms);
    // "+0.120秒": a clock difference.
    static QString driftText(qint64 ms);

signals:
    void changed();
    void readerLostChanged(bool lost);

private:
    void update(bool wasLost);

    ReaderWatch::Status m_reader;
    OutputWatch::Status m_output;
    QString m_dbProfile;
    QString m_dbFailover;
    bool m_dbConnected = false;
    std::optional<int> m_readsWaiting;
    QString m_dbError;
    QString m_plainWhy;
    bool m_windowReadsWaiting = false;
    qint64 m_chipPathWaitingS = 0;
    QString m_logPath;
    QString m_logFailure;
    LineStatus m_line;
};
