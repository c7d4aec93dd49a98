#pragma once

class TQuery;
struct StationState;

// Reads the running tournament over the connection made when the data module
// was created: GameCode from row 1 of execinfo, then its name, kind of event and
// number of intermediate points from tiki. No row 1 (or an empty code) gives
// "000000000"; no tiki row leaves name, kind and count as they were.
// A failing statement throws DatabaseError.
void ReadRunningTournament(TQuery &qList, StationState &state);
