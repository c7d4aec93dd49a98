/*
 * Answers each box from the queue that queueAnswer fills, or with a per-kind default when it is
 * empty, then writes one line naming the box and its answer. information and error use up a queued
 * answer but ignore it. confirm is yes only for a queued Yes.
 */
#include "window/ScriptedDialogService.h"

ScriptedDialogService::Queued ScriptedDialogService::take(Answer fallback)
{
    // An empty queue gives the caller's fallback with no file name.
    if (m_answers.empty())
        return {fallback, QString()};
    const Queued answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void ScriptedDialogService::write(const QString &entry)
{
    const QByteArray bytes = (entry + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    std::fflush(m_out);
}

void ScriptedDialogService::information(const QString &text)
{
    take(Answer::Ok);
    write(QStringLiteral("message: ") + text);
}

bool ScriptedDialogService::confirm(const QString &caption, const QString &text, Preset)
{
    const bool yes = take(Answer::No).answer == Answer::Yes;
    write(QStringLiteral("question: %1: %2 -> %3").arg(caption, text, yes ? QStringLiteral("yes") : QStringLiteral("no")));
    return yes;
}

void ScriptedDialogService::error(const QString &text)
{
    take(Answer::Ok);
    write(QStringLiteral("error: ") + text);
}

QString ScriptedDialogService::saveFileName(const QString &dialog)
{
    const Queued answer = take(Answer::Cancel);
    // A File answer with an empty name also gives an empty result, logged as cancel.
    const QString fileName = answer.answer == Answer::File ? answer.fileName : QString();
    write(QStringLiteral("save: %1 -> %2").arg(dialog, fileName.isEmpty() ? QStringLiteral("cancel") : fileName));
    return fileName;
}
