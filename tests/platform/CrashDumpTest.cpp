/*
 * Tests the crash dump writer, unique dump file naming, and stack walking with symbol resolution,
 * all on the live process. WriteSnapshot captures its own context with getcontext and hands it to
 * WriteDump. The test then parses the file with the support reader and compares registers, the
 * stack copy and frame modules against that context. CreateUniqueFile is driven by a table of
 * requested names and existing files, and ResolveHere walks and resolves frames from inside a
 * named function.
 */
#include "platform/CrashDump.h"
#include "platform/StackWalk.h"
#include "support/DumpFileReader.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ucontext.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Path of the running test binary from the /proc link; readlink does not terminate the buffer, so
// its length is used, and a failure gives an empty string.
std::string OwnExecutable()
{
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    return std::string(buffer, static_cast<size_t>(n > 0 ? n : 0));
}

constexpr uint64_t MARKER = 0x5eed5eed0badf00dULL;

// Writes a snapshot of this frame, with a marker word on the stack that the dump must carry.
__attribute__((noinline)) bool WriteSnapshot(const std::string& path, ucontext_t& context)
{
    // Volatile keeps both words in this frame's memory rather than in registers, so the dumped
    // stack must contain them; the final comparison keeps them alive until the dump is written.
    volatile uint64_t marker[2] = {MARKER, MARKER};
    ::getcontext(&context);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    OS::DumpContext dump;
    dump.machineContext = &context;
    // A failed open short-circuits, so WriteDump is only called with an open descriptor.
    bool ok = fd >= 0 && OS::WriteDump(fd, dump);
    ::close(fd);
    return ok && marker[0] == MARKER;
}

TEST(CrashDump, SnapshotParsesByTheDocumentedFormat)
{
    TestSupport::ScratchDirectory dir;
    const std::string path = dir / "snapshot.dmp";
    ucontext_t context;
    ASSERT_TRUE(WriteSnapshot(path, context));

    TestSupport::DumpFile dump = TestSupport::ReadDumpFile(path);
    ASSERT_EQ(dump.error, "");
    EXPECT_EQ(dump.version, 1u);
    EXPECT_EQ(dump.signal, 0);
    EXPECT_EQ(dump.processId, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(dump.threadId, static_cast<uint32_t>(::gettid()));
    EXPECT_GT(dump.time, 1600000000);

    // The stack section starts at the context's stack pointer and holds the marker words.
#if defined(__x86_64__)
    EXPECT_EQ(dump.machine, 62u);
    ASSERT_EQ(dump.registers.count("rsp"), 1u);
    EXPECT_EQ(dump.registers.at("rsp"), static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RSP]));
    EXPECT_EQ(dump.registers.at("rip"), static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RIP]));
    // Registers must equal those saved by getcontext, and the stack copy must begin exactly at the
    // saved stack pointer.
    EXPECT_EQ(dump.stackStart, dump.registers.at("rsp"));
#endif
    EXPECT_FALSE(dump.stackWords.empty());
    EXPECT_LE(dump.stackWords.size(), 8192u);
    EXPECT_NE(std::find(dump.stackWords.begin(), dump.stackWords.end(), MARKER), dump.stackWords.end());

    // Every frame lies in a listed module, and the innermost ones in this test program, mapped
    // executable.
    ASSERT_FALSE(dump.frames.empty());
    for (uint64_t frame : dump.frames) {
        // Looking up the address one below each frame keeps a return address that ends a function
        // inside the module holding the call.
        const TestSupport::DumpModule* module = dump.ModuleOf(frame - 1);
        ASSERT_NE(module, nullptr) << std::hex << frame;
        EXPECT_NE(module->protection & 4, 0);
    }
    // The second frame is expected in this test binary, compared by its resolved path.
    const TestSupport::DumpModule* own = dump.ModuleOf(dump.frames[1] - 1);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->path, OwnExecutable());
}

TEST(CrashDump, UniqueNamesNeverOverwrite)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> existing;
        const char* expected;
    };
    // Each case gives the requested name, the files already there, and the name expected. A clash
    // inserts _2, _3 and so on before the file name's last extension, so x.tar.gz becomes
    // x.tar_2.gz, while the dot in the folder a.b is not taken for an extension.
    const std::vector<Case> cases = {
        {"Zenthra-12345.dmp", {}, "Zenthra-12345.dmp"},
        {"Zenthra-12345.dmp", {"Zenthra-12345.dmp"}, "Zenthra-12345_2.dmp"},
        {"Zenthra-12345.dmp", {"Zenthra-12345.dmp", "Zenthra-12345_2.dmp"}, "Zenthra-12345_3.dmp"},
        {"dump", {"dump"}, "dump_2"},
        {"a.b/dump", {"a.b/dump"}, "a.b/dump_2"},
        {"x.tar.gz", {"x.tar.gz"}, "x.tar_2.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::ScratchDirectory dir;
        fs::create_directory(dir / "a.b");
        for (const std::string& existing : c.existing)
            std::ofstream(dir / existing) << "keep";
        const std::string name = dir / c.name;
        char claimed[4096];
        int fd = OS::CreateUniqueFile(name.c_str(), claimed, sizeof(claimed));
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(std::string(claimed), dir / c.expected);
        // Existing files keep their content, so claiming a name never truncates a file it did not
        // create.
        for (const std::string& existing : c.existing) {
            std::ifstream in(dir / existing);
            std::string text;
            in >> text;
            EXPECT_EQ(text, "keep") << existing;
        }
    }
    // A directory that does not exist gives no file and no descriptor.
    char claimed[64];
    EXPECT_EQ(OS::CreateUniqueFile("/nonexistent-vexa/dump.dmp", claimed, sizeof(claimed)), -1);
}

__attribute__((noinline)) std::vector<OS::StackFrame> ResolveHere()
{
    std::vector<OS::StackFrame> frames = OS::ResolveFrames(OS::WalkStack(8));
    // An empty volatile asm after the call keeps it from becoming a tail call, so ResolveHere
    // still has its own frame when the stack is walked.
    asm volatile("");
    return frames;
}

TEST(StackWalk, FramesResolveToFunctionFileAndLine)
{
    std::vector<OS::StackFrame> frames = ResolveHere();
    ASSERT_FALSE(frames.empty());
    // The innermost frame is the caller of WalkStack: this file's function, with its line.
    EXPECT_NE(frames[0].function.find("ResolveHere"), std::string::npos) << frames[0].function;
    EXPECT_NE(frames[0].file.find("CrashDumpTest.cpp"), std::string::npos) << frames[0].file;
    EXPECT_GT(frames[0].line, 0u);
    EXPECT_EQ(frames[0].module, OwnExecutable());
    // A frame without debug information still gets its module (the C library's start code).
    std::vector<OS::StackFrame> deep = OS::ResolveFrames(OS::WalkStack(64));
    ASSERT_FALSE(deep.empty());
    EXPECT_NE(deep.back().module, "");
}

} // namespace
