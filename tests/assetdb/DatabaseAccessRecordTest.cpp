/*
 * Tests the shared record through which processes coordinate access to an installation's asset
 * database. It covers the names derived from the database path, attaching, exclusive access with
 * suspend and resume, ownership with one queued requester, and the keeper's cleanup after a dead
 * owner. Several tests fork a child that attaches to the same path, and the child's changes show
 * up in the parent's view of the record. The last group runs LockDatabaseForPatching against a
 * product program started with --hold-database, including one that builds a record of version 0.
 */
#include "assetdb/DatabaseAccessRecord.h"
#include "assetdb/LockDatabaseForPatching.h"
#include "kernel/RunSettings.h"
#include "kernel/TextConversion.h"

#include "support/ProductProgram.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using VexaPatch::DatabaseAccessRecord;
using VexaPatch::DatabaseRecordLayout;

// DatabaseKey keeps only paths whose last component is exactly assets.zdx, ignoring case, and
// returns the lowercased directory without its trailing separator. For example,
// "/Games/Zenthra/Assets.ZDX" gives "/games/zenthra". A longer name, an earlier occurrence of the
// name, another file or a bare name with no directory gives "".
TEST(DatabaseAccessRecord, NamesFromTheDatabasePath)
{
    struct Case
    {
        const char* path;
        const char* key;
    } cases[] = {
        {"/Games/Zenthra/Assets.ZDX", "/games/zenthra"},
        {"C:\\Games\\Zenthra\\assets.zdx", "c:\\games\\zenthra"},
        {"/games/zenthra/assets.zdx.bak", ""},
        {"/games/assets.zdx/assets.zdx", ""}, // the first occurrence must be the end
        {"/games/zenthra/other.zdx", ""},
        {"assets.zdx", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DatabaseAccessRecord::DatabaseKey(c.path), c.key) << c.path;
    // MutexName puts the key after a fixed prefix and turns backslashes into forward slashes, so
    // "c:\games\zenthra" becomes ".../c:/games/zenthra". SharedMemoryName appends "/" and "-ipc2"
    // to the key.
    EXPECT_EQ(DatabaseAccessRecord::MutexName("c:\\games\\zenthra"),
              "09731AC6-B611-4e2a-B181-578073F64F24/c:/games/zenthra");
    EXPECT_EQ(DatabaseAccessRecord::SharedMemoryName("/games/zenthra"),
              "09731AC6-B611-4e2a-B181-578073F64F24//games/zenthra/-ipc2");
}

// Attaching fails for a file in a directory that does not exist and for a name that is not
// assets.zdx, and a failed attach leaves the record detached with a count of 0.
TEST(DatabaseAccessRecord, OnlyDatabasePathsInExistingDirectoriesAttach)
{
    TestSupport::ScratchDirectory dir;
    DatabaseAccessRecord record;
    EXPECT_FALSE(record.AttachDatabase(dir / "missing/assets.zdx", false));
    EXPECT_FALSE(record.AttachDatabase(dir / "assets.zdx.old", false));
    EXPECT_FALSE(record.IsAttached());
    EXPECT_EQ(record.AttachCount(), 0);
}

// The first process makes the record as the table says; exclusive access then keeps everyone else
// out until it is given back.
TEST(DatabaseAccessRecord, FirstAttachMakesTheRecordAndExclusiveAccessKeepsOthersOut)
{
    TestSupport::ScratchDirectory dir;
    const std::string path = dir / "assets.zdx";
    DatabaseAccessRecord record;
    // The first attach creates the record. A second attach from the same process succeeds without
    // raising attachCount above 1.
    ASSERT_TRUE(record.AttachDatabase(path, false));
    EXPECT_TRUE(record.AttachDatabase(path, false)) << "attached already";
    const DatabaseRecordLayout& r = *record.Record();
    EXPECT_EQ(r.keeper, record.ProcessId());
    EXPECT_EQ(r.owner, -1);
    EXPECT_EQ(r.requester, -1);
    EXPECT_EQ(r.changeCounter, 0);
    EXPECT_EQ(r.version, 3);
    EXPECT_EQ(r.attachCount, 1);
    EXPECT_EQ(r.exclusiveHolder, 0);
    EXPECT_EQ(r.exclusiveSuspended, 0);
    EXPECT_EQ(r.sharedValue, 0);

    // TakeExclusive stores this process id as exclusiveHolder, and that is what makes IsOwner
    // true.
    ASSERT_TRUE(record.TakeExclusive());
    EXPECT_EQ(r.exclusiveHolder, record.ProcessId());
    EXPECT_TRUE(record.IsOwner());

    // Forks a child that attaches with the given flag and detaches again, so the parent's count is
    // unchanged afterwards. The child reports success through its exit status, and _exit keeps it
    // from running the parent's test teardown.
    auto otherProcessAttaches = [&](bool allowWhileSuspended) {
        const pid_t child = ::fork();
        if (child == 0) {
            DatabaseAccessRecord other;
            const bool attached = other.AttachDatabase(path, allowWhileSuspended);
            other.DetachDatabase(); // takes itself off the count again
            ::_exit(attached ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // While exclusive access is held, even an attach that allows suspension is refused. Once it is
    // suspended, only such an attach gets in, and after release a plain attach does too.
    EXPECT_FALSE(otherProcessAttaches(true));
    record.SuspendExclusive();
    EXPECT_FALSE(record.IsOwner());
    EXPECT_FALSE(otherProcessAttaches(false));
    EXPECT_TRUE(otherProcessAttaches(true));
    EXPECT_EQ(r.attachCount, 1);
    record.ResumeExclusive();
    EXPECT_TRUE(record.IsOwner());
    record.ReleaseExclusive();
    EXPECT_EQ(r.exclusiveHolder, 0);
    EXPECT_EQ(r.owner, -1);
    EXPECT_TRUE(otherProcessAttaches(false));
}

// Owner and requester between two processes, and the keeper's housekeeping after a process died.
TEST(DatabaseAccessRecord, OwnershipQueueAndDeadOwnerCleared)
{
    TestSupport::ScratchDirectory dir;
    const std::string path = dir / "assets.zdx";
    DatabaseAccessRecord keeper;
    ASSERT_TRUE(keeper.AttachDatabase(path, false));

    // The pipe carries the child's one-byte answer: 'o' if it attached and became owner, 'x'
    // otherwise. pause() then keeps the child alive, so the owner stays a live process until it is
    // killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        DatabaseAccessRecord other;
        const bool owner = other.AttachDatabase(path, false) && other.RequestOwnership(false);
        (void)!::write(ready[1], owner ? "o" : "x", 1);
        ::pause();
        ::_exit(0);
    }
    char reply = 0;
    ASSERT_EQ(::read(ready[0], &reply, 1), 1);
    ASSERT_EQ(reply, 'o');
    EXPECT_EQ(keeper.AttachCount(), 2);
    EXPECT_EQ(keeper.Record()->owner, child);

    // With a live owner, a request without queueing fails and leaves requester at -1. A request
    // with queueing also fails, but it records this process as the requester.
    EXPECT_FALSE(keeper.RequestOwnership(false));
    EXPECT_EQ(keeper.Record()->requester, -1);
    EXPECT_FALSE(keeper.RequestOwnership(true));
    EXPECT_EQ(keeper.Record()->requester, keeper.ProcessId());

    // IPCIdle, run by the keeper, clears the owner only once the owner process is gone. The child
    // is reaped with waitpid before the second call so that its id no longer belongs to a live
    // process.
    keeper.IPCIdle();
    EXPECT_EQ(keeper.Record()->owner, child) << "a live owner stays";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    keeper.IPCIdle();
    EXPECT_EQ(keeper.Record()->owner, -1);
    // With the owner cleared, the queued requester gets ownership and the requester slot goes back
    // to -1.
    EXPECT_TRUE(keeper.RequestOwnership(false)) << "the requester takes it";
    EXPECT_EQ(keeper.Record()->requester, -1);
    ::close(ready[0]);
    ::close(ready[1]);

    // A change counter bumped by this process does not count as a change for itself, and the
    // keeper's ReadValue gives 0 even after it published 77 into sharedValue.
    keeper.BumpChangeCounter();
    EXPECT_FALSE(keeper.HasChanged());
    keeper.PublishValue(77);
    EXPECT_EQ(keeper.Record()->sharedValue, 77);
    EXPECT_EQ(keeper.ReadValue(), 0) << "the keeper reads 0";
}

// Shortens the pause between lock attempts to 1 so that failing attempts finish quickly, and
// points the install path at a scratch directory.
class LockDatabaseForPatchingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VexaPatch::SetDatabaseLockPauseForTesting(1);
        VexaPatch::RunSettings::Get().SetInstallPath(VexaUtil::ToWide(m_install.Path()));
    }
    void TearDown() override
    {
        // LockDatabaseForPatching leaves the patcher's process-wide record attached, so it is
        // detached here. Otherwise the next test would start with it still attached.
        VexaPatch::PatcherDatabaseAccess().DetachDatabase();
        VexaPatch::SetDatabaseLockPauseForTesting(VexaPatch::DATABASE_LOCK_PAUSE_MS);
        VexaPatch::RunSettings::ResetForTesting();
    }
    TestSupport::ScratchDirectory m_install;
};

// Alone, the lock attaches once and holds exclusive access, so a product program that tries to
// hold the database afterwards does not start.
TEST_F(LockDatabaseForPatchingTest, SucceedsAloneAndHoldsTheDatabase)
{
    ASSERT_TRUE(VexaPatch::LockDatabaseForPatching());
    const DatabaseAccessRecord& record = VexaPatch::PatcherDatabaseAccess();
    EXPECT_EQ(record.AttachCount(), 1);
    EXPECT_EQ(record.Record()->exclusiveHolder, record.ProcessId());

    // A product program started now is refused.
    TestSupport::ProductProgram product(TestSupport::ZenthraProgramPath(),
                                        {"--hold-database", m_install.Path()});
    EXPECT_FALSE(product.Started());
}

// A product program holding the record makes every attempt fail; the failed attempts leave the
// attach count as they found it, and the database is free once the program has gone.
TEST_F(LockDatabaseForPatchingTest, FailsWhileAProductProgramHoldsTheDatabase)
{
    // While the product holds the database the lock fails. The observer then counts only the
    // program and itself, which shows the failed attempt took its attachment back off. The
    // product, not the observer, is the keeper.
    TestSupport::ProductProgram product(TestSupport::ZenthraProgramPath(),
                                        {"--hold-database", m_install.Path()});
    ASSERT_TRUE(product.Started());
    EXPECT_FALSE(VexaPatch::LockDatabaseForPatching());

    DatabaseAccessRecord observer;
    ASSERT_TRUE(observer.AttachDatabase(m_install / "assets.zdx", false));
    EXPECT_EQ(observer.AttachCount(), 2) << "the program and this observer";
    EXPECT_EQ(observer.Record()->keeper, product.Pid());
    observer.DetachDatabase();

    // The killed program never detaches, yet the lock succeeds afterwards.
    product.Kill(SIGKILL); // a crash leaves its attachment in the record
    EXPECT_TRUE(VexaPatch::LockDatabaseForPatching());
}

// A record of version 0 reports an attach count of -1, and taking exclusive access never comes
// with a count of 1, so the lock always fails.
TEST_F(LockDatabaseForPatchingTest, RecordOfVersionZeroNeverLetsThePatcherIn)
{
    TestSupport::ProductProgram product(TestSupport::ZenthraProgramPath(),
                                        {"--hold-database", m_install.Path(), "--layout", "0"});
    ASSERT_TRUE(product.Started());
    DatabaseAccessRecord record;
    ASSERT_TRUE(record.AttachDatabase(m_install / "assets.zdx", false));
    EXPECT_EQ(record.Record()->version, 0);
    EXPECT_EQ(record.AttachCount(), -1);
    EXPECT_FALSE(record.TakeExclusive() && record.AttachCount() == 1);
    record.DetachDatabase();
    EXPECT_FALSE(VexaPatch::LockDatabaseForPatching());
}

} // namespace
