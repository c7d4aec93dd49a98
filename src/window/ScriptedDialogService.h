#pragma once

#include "core/DialogService.h"

#include <cstdio>
#include <deque>

// Message boxes of a headless or scripted run: each box is written as one
// entry to standard error ("message: TEXT", "question: CAPTION: TEXT -> yes",
// "error: TEXT", "save: DIALOG -> FILE" or "save: DIALOG -> cancel") and
// answered from the queue that the script's "answer" lines fill; with the
// queue empty an information or error box is answered OK, a question No and
// a save dialog cancelled. A save dialog whose answer is no file name is
// cancelled too.
class ScriptedDialogService final : public DialogService
{
public:
    enum class Answer { Ok, Yes, No, File, Cancel };

    explicit ScriptedDialogService(std::FILE *out = stderr) : m_out(out) {}

    void queueAnswer(Answer answer, const QString &fileName = QString())
    {
        m_answers.push_back({answer, fileName});
    }
    int pendingAnswers() const { return int(m_answers.size()); }

    void information(const QString &text) override;
    bool confirm(const QString &caption, const QString &text, Preset preset = Preset::Yes) override;
    void error(const QString &text) override;
    QString saveFileName(const QString &dialog) override;

private:
    struct Queued
    {
        Answer answer;
        QString fileName;
    };

    Queued take(Answer fallback);
    void write(const QString &entry);

    std::FILE *m_out;
    std::deque<Queued> m_answers;
};
