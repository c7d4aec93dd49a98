#pragma once

#include "core/DialogService.h"

#include <QStringList>

#include <functional>

// Records every box the station shows and answers questions as told; runs
// onBox, if set, as each box opens.
class RecordingDialogService final : public DialogService
{
public:
    void information(const QString &text) override
    {
        infos << text;
        opened();
    }
    bool confirm(const QString &caption, const QString &text, Preset preset = Preset::Yes) override
    {
        questions << caption + QLatin1Char('|') + text;
        presets << preset;
        opened();
        return answerYes;
    }
    void error(const QString &text) override
    {
        errors << text;
        opened();
    }
    // Answers with saveAnswer (empty: cancel).
    QString saveFileName(const QString &dialog) override
    {
        saveDialogs << dialog;
        return saveAnswer;
    }

    QStringList infos, questions, errors, saveDialogs;
    QList<Preset> presets; // of each question
    QString saveAnswer;
    bool answerYes = false;
    std::function<void()> onBox;

private:
    void opened()
    {
        if (onBox)
            onBox();
    }
};
