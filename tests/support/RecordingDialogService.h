#pragma once

#include "core/DialogService.h"

#include <QStringList>

// Records every box the station shows and answers questions as told.
class RecordingDialogService final : public DialogService
{
public:
    void information(const QString &text) override { infos << text; }
    bool confirm(const QString &caption, const QString &text, Preset preset = Preset::Yes) override
    {
        questions << caption + QLatin1Char('|') + text;
        presets << preset;
        return answerYes;
    }
    void error(const QString &text) override { errors << text; }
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
};
