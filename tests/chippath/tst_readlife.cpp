/*
 * Checks the state machine that a chip read follows from the journal to its timer lines. The free
 * function after(from, move) gives the next state, or nothing when the move is forbidden. A
 * ReadLife object starts in Journalled, applies moves one by one, and throws std::logic_error on a
 * forbidden move. moves tests single steps against after(), lives replays whole sequences on one
 * ReadLife, and forbiddenMoveThrows checks that a throw leaves the state as it was.
 */
#include "chippath/ReadLife.h"

#include <QTest>

#include <stdexcept>
#include <vector>

// Registering these types lets QTest::addColumn and QFETCH carry states, moves and whole move
// lists as row data.
Q_DECLARE_METATYPE(ReadState)
Q_DECLARE_METATYPE(ReadMove)
Q_DECLARE_METATYPE(std::vector<ReadMove>)

// The moves a read's life allows, and those it forbids: a read in doubt is
// never set aside, a read in a slice waits for its slice, a read done with
// moves no more.
class TestReadLife : public QObject
{
    Q_OBJECT

private slots:
    // Each row names a start state and a move, whether after() accepts it, and the state it must
    // give.
    void moves_data()
    {
        QTest::addColumn<ReadState>("from");
        QTest::addColumn<ReadMove>("move");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<ReadState>("to");

        using S = ReadState;
        using M = ReadMove;
        const auto allowed = [](const char *name, S from, M move, S to) {
            QTest::newRow(name) << from << move << true << to;
        };
        // A forbidden row repeats from in the to column, because moves reads to only for allowed
        // rows.
        const auto forbidden = [](const char *name, S from, M move) {
            QTest::newRow(name) << from << move << false << from;
        };
        allowed("journalled into a slice", S::Journalled, M::TakeIntoSlice, S::InSlice);
        allowed("journalled stored alone", S::Journalled, M::Commit, S::Stored);
        allowed("journalled commit in doubt", S::Journalled, M::CommitInDoubt, S::InDoubt);
        allowed("journalled fails", S::Journalled, M::Fail, S::Held);
        allowed("journalled set aside", S::Journalled, M::SetAside, S::SetAside);
        allowed("slice committed", S::InSlice, M::Commit, S::Stored);
        allowed("slice commit in doubt", S::InSlice, M::CommitInDoubt, S::InDoubt);
        allowed("slice rolled back", S::InSlice, M::RollBack, S::Held);
        allowed("held stored", S::Held, M::Commit, S::Stored);
        allowed("held commit in doubt", S::Held, M::CommitInDoubt, S::InDoubt);
        // A held read that fails again stays Held, so it can be retried any number of times.
        allowed("held fails again", S::Held, M::Fail, S::Held);
        allowed("held set aside", S::Held, M::SetAside, S::SetAside);
        allowed("in doubt, found stored", S::InDoubt, M::SettleStored, S::Stored);
        allowed("in doubt, not stored", S::InDoubt, M::SettleNotStored, S::Held);
        // A failed attempt to settle a read in doubt leaves it InDoubt rather than Held; only a
        // Settle move takes it out.
        allowed("in doubt, no answer", S::InDoubt, M::Fail, S::InDoubt);
        allowed("stored, lines queued", S::Stored, M::QueueLines, S::LinesQueued);

        // Every forbidden row must make after() return an empty optional, whatever the to column
        // says.
        forbidden("in doubt never set aside", S::InDoubt, M::SetAside);
        forbidden("in doubt not committed anew", S::InDoubt, M::Commit);
        forbidden("in slice not set aside", S::InSlice, M::SetAside);
        forbidden("in slice does not fail alone", S::InSlice, M::Fail);
        forbidden("held not rolled back as a slice", S::Held, M::RollBack);
        forbidden("held not taken into a slice", S::Held, M::TakeIntoSlice);
        forbidden("journalled not settled", S::Journalled, M::SettleStored);
        forbidden("journalled lines not queued", S::Journalled, M::QueueLines);
        forbidden("stored not set aside", S::Stored, M::SetAside);
        forbidden("stored does not fail", S::Stored, M::Fail);
        forbidden("stored not committed twice", S::Stored, M::Commit);
        forbidden("set aside not stored", S::SetAside, M::Commit);
        forbidden("set aside lines not queued", S::SetAside, M::QueueLines);
        forbidden("lines queued once", S::LinesQueued, M::QueueLines);
        forbidden("lines queued, not failed", S::LinesQueued, M::Fail);
    }

    void moves()
    {
        QFETCH(ReadState, from);
        QFETCH(ReadMove, move);
        QFETCH(bool, allowed);
        QFETCH(ReadState, to);
        // An empty optional means forbidden, so has_value() is compared against the allowed column
        // before the state is dereferenced.
        const std::optional<ReadState> next = after(from, move);
        QCOMPARE(next.has_value(), allowed);
        if (allowed)
            QCOMPARE(*next, to);
    }

    // Whole lives as the polling loop leads them, from the journal on.
    void lives_data()
    {
        QTest::addColumn<std::vector<ReadMove>>("moves");
        QTest::addColumn<ReadState>("end");

        using M = ReadMove;
        QTest::newRow("stored in a slice")
            << std::vector{M::TakeIntoSlice, M::Commit, M::QueueLines} << ReadState::LinesQueued;
        QTest::newRow("slice rolled back, stored alone")
            << std::vector{M::TakeIntoSlice, M::RollBack, M::Commit, M::QueueLines} << ReadState::LinesQueued;
        // Trace: Journalled, then three Fail moves that keep it Held, Commit to Stored, and
        // QueueLines to LinesQueued.
        QTest::newRow("through an outage")
            << std::vector{M::Fail, M::Fail, M::Fail, M::Commit, M::QueueLines} << ReadState::LinesQueued;
        // Trace: InSlice, CommitInDoubt to InDoubt, a Fail that keeps it InDoubt, SettleStored to
        // Stored, then LinesQueued.
        QTest::newRow("slice commit went through")
            << std::vector{M::TakeIntoSlice, M::CommitInDoubt, M::Fail, M::SettleStored, M::QueueLines}
            << ReadState::LinesQueued;
        QTest::newRow("commit in doubt, not stored, stored alone")
            << std::vector{M::Fail, M::CommitInDoubt, M::SettleNotStored, M::Commit, M::QueueLines}
            << ReadState::LinesQueued;
        QTest::newRow("refused, set aside") << std::vector{M::Fail, M::SetAside} << ReadState::SetAside;
        // Trace: CommitInDoubt to InDoubt, SettleNotStored to Held, Fail keeps it Held, and
        // SetAside is allowed from Held.
        QTest::newRow("in doubt, not stored, set aside")
            << std::vector{M::CommitInDoubt, M::SettleNotStored, M::Fail, M::SetAside} << ReadState::SetAside;
    }

    void lives()
    {
        QFETCH(std::vector<ReadMove>, moves);
        QFETCH(ReadState, end);
        ReadLife life;
        // A fresh life must start in Journalled, because every sequence in lives_data is written
        // from there.
        QCOMPARE(life.state(), ReadState::Journalled);
        // A forbidden move in a sequence throws out of the test function, so the row fails without
        // reaching the final compare.
        for (const ReadMove move : moves)
            life.move(move);
        QCOMPARE(life.state(), end);
    }

    // A forbidden move is a fault of the chip path: it throws and leaves the state as it was.
    void forbiddenMoveThrows()
    {
        ReadLife life;
        // Fail takes Journalled to Held, then CommitInDoubt takes Held to InDoubt, the one state
        // from which SetAside is refused.
        life.move(ReadMove::Fail);
        life.move(ReadMove::CommitInDoubt);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, life.move(ReadMove::SetAside));
        // After the throw the state is still InDoubt, so the failed move changed nothing.
        QCOMPARE(life.state(), ReadState::InDoubt);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestReadLife)
#include "tst_readlife.moc"
