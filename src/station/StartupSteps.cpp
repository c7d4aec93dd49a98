/*
 * Moves settings between the settings file and the station state without widgets. ApplySettings
 * copies the plain items in, ChoosePorts resolves the two kept ports against the current port list
 * and notes those not found, and SettingsOf gathers the state back with the window position and
 * each port's current index. Small helpers map the speed box index to a bit rate and the language
 * index to captions.
 */
#include "station/StartupSteps.h"

#include "core/StationState.h"

#include <optional>

namespace {

// The port a file keeps: named, or at its index in ports.
KeptPort keptPort(const std::optional<KeptPort> &named, int index, const QStringList &ports)
{
    // An explicitly named port wins; the index is only a fallback for files that name none, and an
    // index outside ports gives an empty port.
    if (named)
        return *named;
    return index >= 0 && index < ports.size() ? KeptPortOf(ports[index]) : KeptPort{};
}

// The item of the kept port; a missing one is noted under its caption.
int choose(KeptPort &port, const QStringList &ports, const QString &caption, QStringList &missing)
{
    const int item = FindKeptPort(port, ports);
    // When found, the name is replaced by the item, so a device seen under another COM name is
    // kept under that name; an empty name counts as no port and is never reported missing.
    if (item >= 0)
        port.name = ports[item];
    else if (!port.name.isEmpty())
        missing << (port.device.isEmpty()
                        ? QStringLiteral("%1 %2").arg(caption, port.name)
                        : QStringLiteral("%1 %2（%3）").arg(caption, port.name, port.device));
    return item;
}

} // namespace

void ApplySettings(const StationSettings &settings, StationState &state)
{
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

PortChoice ChoosePorts(const StationSettings &settings, const QStringList &ports, StationState &state)
{
    state.TagPort = keptPort(settings.TagPort, settings.TagPortIndex, ports);
    state.TmrPort = keptPort(settings.TmrPort, settings.TmrPortIndex, ports);
    PortChoice choice;
    choice.tagItem = choose(state.TagPort, ports, QStringLiteral("タグポート"), choice.missing);
    choice.tmrItem = choose(state.TmrPort, ports, QStringLiteral("Tmrポート"), choice.missing);
    return choice;
}

StationSettings SettingsOf(const StationState &state, int left, int top, const QStringList &ports)
{
    StationSettings settings;
    settings.TagPort = state.TagPort;
    settings.TmrPort = state.TmrPort;
    // The index is written beside the name for stations that look kept ports up by index.
    settings.TagPortIndex = FindKeptPort(state.TagPort, ports);
    settings.TmrPortIndex = FindKeptPort(state.TmrPort, ports);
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
    // Any index other than 0, including -1 for no selection, gives 9600.
    return cbxrateIndex != 0 ? 9600 : 2400;
}

LanguageCaptions CaptionsFor(int languageIndex)
{
    // Only index 0 is Japanese; every other value, including -1, gets English captions and shows
    // the line-end boxes.
    if (languageIndex == 0)
        return {QStringLiteral("タグポート"), QStringLiteral("Tmrポート"), QStringLiteral("タグタイプ"),
                QStringLiteral("実行中の大会"), QStringLiteral("更新"), QStringLiteral("大会セット"), false};
    return {QStringLiteral("Tag Port"), QStringLiteral("Tmr Port"), QStringLiteral("Tag Type"),
            QStringLiteral("Game"), QStringLiteral("Renewal"), QStringLiteral("Set"), true};
}
