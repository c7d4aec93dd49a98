#pragma once

#include <optional>

// A read's life on the chip path, by name. The polling loop takes a read from
// the feed once the journal has it on disk, and the read ends set aside or with
// its output released after its commit. A read whose commit failed may be in
// the database all the same: it stays in doubt until the database says whether
// it is, and is never set aside meanwhile (it would be stored twice).
enum class ReadState {
    Journalled, // on disk in the journal, not processed yet
    InSlice, // processed in a slice's open transaction
    Held, // its work was rolled back: processed again alone, through an outage if need be
    InDoubt, // its commit failed and may have gone through
    Stored, // committed (or found stored)
    SetAside, // written to the set-aside file instead of the database
    LinesQueued, // after its commit: its memo lines shown, its timer lines handed to the outbox
};

enum class ReadMove {
    TakeIntoSlice, // processed with the reads of a slice, in one transaction
    Commit, // its transaction committed
    CommitInDoubt, // the commit failed, without saying whether it went through
    RollBack, // its slice failed before the commit
    Fail, // its own transaction failed before the commit (or asking about a read in doubt did)
    SettleStored, // the database has it: the commit had gone through
    SettleNotStored, // the database does not have it: processed again
    SetAside, // given up for the database, kept in the set-aside file
    QueueLines, // its output released once committed
};

// The state a move leads to, or none for a move the read's life does not allow.
std::optional<ReadState> after(ReadState from, ReadMove move);

// A read's state, changed only by allowed moves: a move the table forbids is a
// fault of the chip path and throws std::logic_error.
class ReadLife final
{
public:
    ReadState state() const { return m_state; }
    void move(ReadMove move);

private:
    ReadState m_state = ReadState::Journalled;
};
