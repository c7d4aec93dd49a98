/*
 * Keeps a read's allowed transitions as a flat table of (state, move, next state) triples. after()
 * scans it and returns the first match, and ReadLife::move applies that match or throws. SetAside
 * and LinesQueued have no moves out.
 */
#include "chippath/ReadLife.h"

#include <stdexcept>
#include <string>

namespace {

struct Step
{
    ReadState from;
    ReadMove move;
    ReadState to;
};

using enum ReadState;
using M = ReadMove;

// Fail leaves Held and InDoubt where they are, so repeated failures stay legal, and
// SettleNotStored returns a read to Held.
constexpr Step Steps[] = {
    {Journalled, M::TakeIntoSlice, InSlice},
    {Journalled, M::Commit, Stored},
    {Journalled, M::CommitInDoubt, InDoubt},
    {Journalled, M::Fail, Held},
    {Journalled, M::SetAside, SetAside},
    {InSlice, M::Commit, Stored},
    {InSlice, M::CommitInDoubt, InDoubt},
    {InSlice, M::RollBack, Held},
    {Held, M::Commit, Stored},
    {Held, M::CommitInDoubt, InDoubt},
    {Held, M::Fail, Held},
    {Held, M::SetAside, SetAside},
    {InDoubt, M::SettleStored, Stored},
    {InDoubt, M::SettleNotStored, Held},
    {InDoubt, M::Fail, InDoubt},
    {Stored, M::QueueLines, LinesQueued},
};

} // namespace

std::optional<ReadState> after(ReadState from, ReadMove move)
{
    for (const Step &step : Steps)
        if (step.from == from && step.move == move)
            return step.to;
    return std::nullopt;
}

void ReadLife::move(ReadMove move)
{
    const std::optional<ReadState> next = after(m_state, move);
    if (!next)
        throw std::logic_error("chip path: read move " + std::to_string(int(move)) + " not allowed in state "
                               + std::to_string(int(m_state)));
    m_state = *next;
}
