/*
 * Tests named mutexes and shared memory sections across processes: how a name becomes a POSIX
 * object name, that a section lives only while some process holds it, and that a mutex is
 * recursive and passes on when its owner exits or drops it without unlocking. Children are made by
 * fork through Spawn and report by exit status, which ExitedCleanly reads. Pipes order each step,
 * so the parent checks only after a child has reached its point.
 */
#include "platform/NamedMutex.h"
#include "platform/NamedObjectName.h"
#include "platform/SharedMemorySection.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

namespace {

std::string UniqueName(const char* what)
{
    // The process id keeps concurrent runs apart; the slashes, colon and backslash exercise the
    // name encoding.
    return std::string("test/") + what + "/" + std::to_string(::getpid()) + "/c:\\Games\\Zenthra";
}

// Runs `body` in a forked child that exits with its result; returns the child's pid.
template <class Body> pid_t Spawn(Body body)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body() ? 0 : 1);
    return child;
}

bool ExitedCleanly(pid_t child)
{
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(NamedObjectName, EncodesForPosixAndKeepsNamesApart)
{
    EXPECT_EQ(OS::PosixObjectName("mutex", "AB-1/c:\\x y"), "/vexa.mutex.AB-1%2Fc%3A%5Cx%20y");
    EXPECT_NE(OS::PosixObjectName("mutex", "a/b"), OS::PosixObjectName("mutex", "a_b"));
    EXPECT_NE(OS::PosixObjectName("mutex", "a"), OS::PosixObjectName("section", "a"));

    const std::string longName(258, '/');
    std::string other = longName;
    other.back() = '\\';
    const std::string encoded = OS::PosixObjectName("section", longName);
    // A long name is shortened to at most 255 bytes, keeps no slash after the first character, and
    // still differs from a name that differs only in its last character.
    EXPECT_LE(encoded.size(), 255u);
    EXPECT_EQ(encoded.find('/', 1), std::string::npos);
    EXPECT_NE(encoded, OS::PosixObjectName("section", other));
}

// As a Windows kernel object, a section lives while a process has it open: a second opener shares
// the memory; once every opener has gone, also by SIGKILL, the next one gets fresh memory.
TEST(SharedMemorySection, LivesWhileSomeProcessHoldsIt)
{
    const std::string name = UniqueName("section");
    {
        OS::SharedMemorySection section;
        bool existed = true;
        // existed starts true, so the expectation proves Create sets it to false for a new
        // section.
        ASSERT_TRUE(section.Create(name, 36, existed));
        EXPECT_FALSE(existed);
        std::memcpy(section.Data(), "first", 6);

        const pid_t child = Spawn([&] {
            OS::SharedMemorySection mine;
            bool seen = false;
            if (!mine.Create(name, 36, seen) || !seen ||
                std::strcmp(static_cast<char*>(mine.Data()), "first") != 0)
                return false;
            std::memcpy(mine.Data(), "second", 7);
            return true;
        });
        ASSERT_TRUE(ExitedCleanly(child));
        EXPECT_STREQ(static_cast<char*>(section.Data()), "second");

        OS::SharedMemorySection larger;
        EXPECT_FALSE(larger.Create(name, 4096, existed)) << "an existing section is not grown";
    }

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        OS::SharedMemorySection mine;
        bool existed = false;
        if (mine.Create(name, 36, existed))
            std::memcpy(mine.Data(), "stale", 6);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // The byte tells the parent the holder has made and written the section, so SIGKILL cannot
    // arrive before that.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    OS::SharedMemorySection fresh;
    bool existed = true;
    ASSERT_TRUE(fresh.Create(name, 36, existed));
    EXPECT_FALSE(existed);
    // With its only holder killed, the section is made anew: the first byte is zero, not the stale
    // text.
    EXPECT_EQ(static_cast<char*>(fresh.Data())[0], '\0');
}

TEST(NamedMutex, SharedBetweenProcessesAndHandedOnWhenAbandoned)
{
    const std::string name = UniqueName("mutex");
    OS::NamedMutex mutex;
    bool existed = true;
    ASSERT_TRUE(mutex.Create(name, true, existed));
    EXPECT_FALSE(existed);

    // Another process sees it existing and cannot take it while the maker owns it.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t waiter = Spawn([&] {
        OS::NamedMutex mine;
        bool seen = false;
        if (!mine.Create(name, true, seen) || !seen || !mine.Lock())
            return false;
        (void)!::write(pipeEnds[1], "L", 1);
        mine.Unlock();
        return true;
    });
    ::usleep(100 * 1000);
    // After the pause the child should be blocked in Lock, so the non-blocking read below must
    // find nothing.
    char byte = 0;
    ::close(pipeEnds[1]);
    ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(::read(pipeEnds[0], &byte, 1), -1) << "the child must still be waiting";
    ::fcntl(pipeEnds[0], F_SETFL, 0);
    // Unlocking lets the child take the lock and send its byte, which the blocking read then waits
    // for.
    mutex.Unlock();
    ASSERT_EQ(::read(pipeEnds[0], &byte, 1), 1);
    ::close(pipeEnds[0]);
    EXPECT_TRUE(ExitedCleanly(waiter));

    // An owner that dies without unlocking, or closes its handle while it owns the mutex, hands
    // the mutex on.
    const pid_t abandoner = Spawn([&] {
        OS::NamedMutex mine;
        bool seen = false;
        // Locking twice also covers recursive ownership; the child then exits while still holding
        // the mutex.
        if (mine.Create(name, false, seen) && mine.Lock() && mine.Lock())
            ::_exit(0); // no unlock, no close: as a crash
        return false;
    });
    EXPECT_TRUE(ExitedCleanly(abandoner));
    EXPECT_TRUE(mutex.Lock());
    mutex.Unlock();
    // The lambda returns while holding the lock, so mine is destroyed, still owning the mutex,
    // before Spawn calls _exit.
    const pid_t closer = Spawn([&] {
        OS::NamedMutex mine;
        bool seen = false;
        return mine.Create(name, false, seen) && mine.Lock();
    });
    EXPECT_TRUE(ExitedCleanly(closer));
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Lock()) << "recursive, as a Windows mutex";
    mutex.Unlock();
    mutex.Unlock();
    mutex.Close();

    OS::NamedMutex again;
    ASSERT_TRUE(again.Create(name, false, existed));
    EXPECT_FALSE(existed) << "the last handle took the mutex with it";
}

} // namespace
