/*
 * Checks how the platform root and the controlling pipe path are built from VEXA_ROOT, and that
 * the pipe opens for writing only when it is a FIFO that already has a reader. The fixture points
 * VEXA_ROOT at a fresh temporary tree with a pipe folder before each test and removes both
 * afterwards, so no test may rely on the variable or files surviving.
 */
#include "platform/ControllingPipe.h"
#include "platform/PlatformRoot.h"
#include "platform/SafeWrite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(PlatformRoot, ComesFromTheEnvironmentWithADefault)
{
    unsetenv("VEXA_ROOT");
    EXPECT_EQ(OS::PlatformRoot(), "/var/lib/moxen");
    // An empty variable counts as unset, so the default root still applies.
    setenv("VEXA_ROOT", "", 1);
    EXPECT_EQ(OS::PlatformRoot(), "/var/lib/moxen");
    setenv("VEXA_ROOT", "/srv/root/", 1);
    // The root's trailing slash is not doubled when a relative path is joined to it.
    EXPECT_EQ(OS::PlatformPath("pipe/12cout"), "/srv/root/pipe/12cout");
    unsetenv("VEXA_ROOT");
    // Worked example: 42 becomes pipe/42cout under the default root.
    EXPECT_EQ(OS::ControllingPipePath(42), "/var/lib/moxen/pipe/42cout");
}

class ControllingPipeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vexa-pipe-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        fs::create_directories(m_root / "pipe");
        setenv("VEXA_ROOT", m_root.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("VEXA_ROOT");
        fs::remove_all(m_root);
    }
    fs::path m_root;
};

TEST_F(ControllingPipeTest, OpensOnlyAFifoWithAReader)
{
    EXPECT_EQ(OS::OpenControllingPipe(100), -1); // nothing there

    std::ofstream(OS::ControllingPipePath(101)) << "a plain file";
    EXPECT_EQ(OS::OpenControllingPipe(101), -1);

    const std::string fifo = OS::ControllingPipePath(102);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(OS::OpenControllingPipe(102), -1); // nobody reads: no waiting either

    // The test's own read end is opened non-blocking, so opening it does not wait for a writer.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int writer = OS::OpenControllingPipe(102);
    ASSERT_GE(writer, 0);
    // The writer is expected to be close-on-exec, so programs started later do not inherit the
    // pipe.
    EXPECT_NE(fcntl(writer, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(OS::WriteWithoutSignal(writer, "line\n", 1000));
    char buffer[16] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "line\n");

    // The reader goes: the write fails quietly instead of raising SIGPIPE.
    close(reader);
    EXPECT_FALSE(OS::WriteWithoutSignal(writer, "lost\n", 1000));
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE held back by a blocked signal mask would show here as pending; none may.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    close(writer);
}

} // namespace
