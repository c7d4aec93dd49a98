#pragma once

#include "station/DialogService.h"

#include <cstdio>
#include <deque>

// Message boxes of a headless or scripted run: each box is written as one
// entry to standard error ("message: TEXT", "question: CAPTION: TEXT -> yes",
// "error: TEXT") and answered from the queue that the script's "answer" lines
// fill; with the queue empty an information or error box is answered OK and a
// question No.
class ScriptedDialogService final : public DialogService
{
public:
    enum class Answer { Ok, Yes, No };

    explicit ScriptedDialogService(std::FILE *out = stderr) : m_out(out) {}

    void queueAnswer(Answer answer) { m_answers.push_back(answer); }
    int pendingAnswers() const { return int(m_answers.size()); }

    void information(const QString &text) override;
    bool confirm(const QString &caption, const QString &text) override;
    void error(const QString &text) override;

private:
    Answer take(Answer fallback);
    void write(const QString &entry);

    std::FILE *m_out;
    std::deque<Answer> m_answers;
};
