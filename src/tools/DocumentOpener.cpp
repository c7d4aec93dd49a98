/*
 * Opens a file through a launcher program without blocking and reports the outcome once, through a
 * callback. open starts a QProcess owned by this object and connects its start failure, its exit
 * and a settle timer to one shared once-only reporter, so the first of them decides the verdict.
 * The destructor detaches and kills any launcher still running.
 */
#include "tools/DocumentOpener.h"

#include <QProcess>
#include <QTimer>

#include <memory>

DocumentOpener::DocumentOpener(QString program, int settleMs, QObject *parent)
    : QObject(parent), m_program(std::move(program)), m_settleMs(settleMs)
{
}

DocumentOpener::~DocumentOpener()
{
    // A launcher still waiting on its application is let go of: killing it
    // leaves the application running, and the station must not wait for it.
    for (QProcess *process : findChildren<QProcess *>()) {
        process->disconnect();
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(1000);
        }
    }
}

void DocumentOpener::open(const QString &path, std::function<void(const QString &)> done)
{
    // The process is a child of this object, so the destructor's findChildren reaches every
    // launcher that has not yet been deleted.
    auto *process = new QProcess(this);
    process->setProgram(m_program);
    process->setArguments({path});
    // A terminal program the launcher might fall back on must not wait for input.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());

    // The callback is shared by all three handlers, and whichever runs first takes it. Moving it
    // out and nulling it makes each later call return at once, so done runs once.
    auto report = std::make_shared<std::function<void(const QString &)>>(std::move(done));
    const auto finish = [report](const QString &failure) {
        if (!*report)
            return;
        const auto callback = std::move(*report);
        *report = nullptr;
        callback(failure);
    };

    connect(process, &QProcess::errorOccurred, this, [this, process, finish](QProcess::ProcessError error) {
        // Other errors, such as a crash, are followed by finished, which reports them itself.
        if (error != QProcess::FailedToStart)
            return;
        finish(QStringLiteral("%1: %2").arg(m_program, process->errorString()));
        process->deleteLater();
    });
    connect(process, &QProcess::finished, this,
            [this, process, finish](int exitCode, QProcess::ExitStatus status) {
                // Standard error is not redirected, so the launcher's last non-empty line is the
                // reason. For example, exit code 2 with "a\nb\n" reports "b".
                const QStringList said = QString::fromLocal8Bit(process->readAllStandardError())
                                             .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                if (status == QProcess::NormalExit && exitCode == 0)
                    finish(QString());
                else if (!said.isEmpty())
                    finish(said.last().trimmed());
                else if (status == QProcess::NormalExit)
                    finish(QStringLiteral("%1: exit code %2").arg(m_program).arg(exitCode));
                else
                    finish(QStringLiteral("%1: %2").arg(m_program, process->errorString()));
                process->deleteLater();
            });
    // The timer's context is the process, so a launcher already deleted after failing cancels it.
    // One still running after settleMs counts as opened, and its later exit is ignored.
    QTimer::singleShot(m_settleMs, process, [finish] { finish(QString()); });
    process->start();
}
