#include "station/StartupSteps.h"

#include "core/StationState.h"


void ApplySettings(const StationSettings &settings, StationState &state)
{
    state.TagPortIndex = settings.TagPortIndex;
    state.TmrPortIndex = settings.TmrPortIndex;
    state.TagType = settings.TagType;
    state.TmrSig = settings.TmrSig;
    state.LineFeedOn = settings.LineFeedOn;
    state.CarriageReturnOn = settings.CarriageReturnOn;
    state.TmrSendFinish = settings.TmrSendFinish;
    state.TmrSendStart = settings.TmrSendStart;
    // A value the station does not know makes it no standby: the main decides every passing it reads.
    state.LineRole = settings.LineRole == chip::StandbyRole ? chip::StandbyRole : chip::MainRole;
    state.DbIndex = settings.DbIndex;
    state.SBTime = settings.SBTime;
}

StationSettings SettingsOf(const StationState &state, int left, int top)
{
    StationSettings settings;
    settings.TagPortIndex = state.TagPortIndex;
    settings.TmrPortIndex = state.TmrPortIndex;
    settings.TagType = state.TagType;
    settings.TmrSig = state.TmrSig;
    settings.LineFeedOn = state.LineFeedOn;
    settings.CarriageReturnOn = state.CarriageReturnOn;
    settings.TmrSendFinish = state.TmrSendFinish;
    settings.TmrSendStart = state.TmrSendStart;
    settings.LineRole = state.LineRole;
    settings.Left = left;
    settings.Top = top;
    settings.DbIndex = state.DbIndex;
    settings.SBTime = state.SBTime;
    return settings;
}

int TmrBitRateFor(int cbxrateIndex)
{
    return cbxrateIndex != 0 ? 9600 : 2400;
}

LanguageCaptions CaptionsFor(int languageIndex)
{
    if (languageIndex == 0)
        return {QStringLiteral("タグポート"), QStringLiteral("Tmrポート"), QStringLiteral("タグタイプ"),
                QStringLiteral("実行中の大会"), QStringLiteral("更新"), QStringLiteral("大会セット"), false};
    return {QStringLiteral("Tag Port"), QStringLiteral("Tmr Port"), QStringLiteral("Tag Type"),
            QStringLiteral("Game"), QStringLiteral("Renewal"), QStringLiteral("Set"), true};
}
