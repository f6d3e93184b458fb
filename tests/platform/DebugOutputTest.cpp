/*
 * Checks where debug text goes: to the file named by VEXA_DEBUG_OUTPUT, to an installed sink while
 * one is set, and otherwise to standard error only if that is a terminal. The first test swaps
 * standard error for a non-blocking pipe so it can prove that nothing reached it.
 */
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

TEST(DebugOutput, GoesToTheNamedFileElseToATerminalOnly)
{
    char path[] = "/tmp/vexa-debug-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);

    // Standard error is a pipe here, not a terminal.
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK), 0);
    const int savedError = dup(STDERR_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);

    setenv("VEXA_DEBUG_OUTPUT", path, 1);
    EXPECT_TRUE(OS::DebugOutputHasReader());
    OS::OutputDebugText("first\n");
    OS::OutputDebugText("second\n");
    unsetenv("VEXA_DEBUG_OUTPUT");
    EXPECT_FALSE(OS::DebugOutputHasReader());
    OS::OutputDebugText("nowhere\n");

    dup2(savedError, STDERR_FILENO);
    close(savedError);
    char buffer[64];
    // With the pipe non-blocking, a read finds nothing and fails instead of hanging, showing no
    // text went to standard error.
    EXPECT_LT(read(pipeEnds[0], buffer, sizeof buffer), 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);

    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    EXPECT_EQ(content.str(), "first\nsecond\n");
    unlink(path);
}

class Recorder : public OS::DebugOutputSink
{
public:
    void Write(std::string_view text) override { received += text; }
    std::string received;
};

TEST(DebugOutput, AnInstalledSinkReceivesEverythingUntilRemoved)
{
    Recorder recorder;
    // SetDebugOutputSink returns the sink it replaces, null here, so the caller can put it back.
    EXPECT_EQ(OS::SetDebugOutputSink(&recorder), nullptr);
    EXPECT_TRUE(OS::DebugOutputHasReader());
    OS::OutputDebugText("caught");
    EXPECT_EQ(OS::SetDebugOutputSink(nullptr), &recorder);
    OS::OutputDebugText("not caught");
    EXPECT_EQ(recorder.received, "caught");
}

} // namespace
