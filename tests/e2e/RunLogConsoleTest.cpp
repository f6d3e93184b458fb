// The log of a run that VEXA_LOG_DIR asks for, with the console patcher as a standalone patcher
// (fixture in StandaloneFixture.h).
#include "StandaloneFixture.h"

#include <regex>

namespace {

using namespace StandaloneTest;
using RunLogConsoleTest = StandaloneFixture;

// Regex fragment for the prefix on each log line: three dot-separated two-digit fields, two
// spaces, a time with hundredths, then "| ". The dots are escaped so they match only literal dots.
const std::string PREFIX = R"(\d\d\.\d\d\.\d\d  \d\d:\d\d:\d\d\.\d\d\| )";

TEST_F(RunLogConsoleTest, TheRunIsLoggedInTheNamedFolder)
{
    const fs::path patcher = MakePatcher({FirstStep()});
    // The space and the non-ASCII letter in the folder name check that such a path still works as
    // the log folder.
    const fs::path logs = m_work / "logs" / "Zenthra Édition";
    // A file of that name already there is kept; the log takes the next name.
    fs::create_directories(logs);
    WriteWholeFile(logs / "MoxenPatcher", "earlier\n");
    const RunResult result = Finish(Start(patcher, {}, {{"VEXA_LOG_DIR", logs.string()}}));
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(Lines(result.out).back(), "Patching completed.");
    EXPECT_EQ(ReadWholeFile(logs / "MoxenPatcher"), "earlier\n");

    // The existing file keeps its name and contents, so this run's log lands under the "_2"
    // suffix.
    const std::string log = ReadWholeFile(logs / "MoxenPatcher_2");
    // The log must open with a bare CRLF line, then a prefixed local-time line and a build-version
    // line, each ending in CRLF; "^" pins the match to the start of the file.
    EXPECT_TRUE(std::regex_search(log, std::regex("^\r\n" + PREFIX + R"(Local time: [-\d]{10} [:\d]{8}\r\n)" +
                                                  PREFIX + "AnalysisLog: Build Version: 35673\r\n")))
        << log;
}

TEST_F(RunLogConsoleTest, TheLogOfARefusedRunHoldsTheTraceLinesThatSayWhy)
{
    const fs::path patcher = MakePatcher({FirstStep()});
    // A key file that does not load: trust is enforced, and the unsigned payload is refused.
    WriteWholeFile(m_work / "root" / "trusted-keys" / "broken.pub", "not a key\n");
    const fs::path logs = m_work / "logs";
    const RunResult result = Finish(Start(patcher, {}, {{"VEXA_LOG_DIR", logs.string()}}));
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    EXPECT_EQ(Lines(result.out).back(), "Patching aborted.");

    // Nothing made "logs" beforehand, so the run creates it and, with no clash, writes under the
    // plain name.
    const std::string log = ReadWholeFile(logs / "MoxenPatcher");
    // The two trace lines must be adjacent: the first carries some detail, the second starts with
    // "refused:".
    EXPECT_TRUE(std::regex_search(
        log, std::regex("\r\n" + PREFIX + "PatchThread::CheckPayloadSignature> [^\r\n]+\r\n" + PREFIX +
                        "PatchThread::CheckPayloadSignature> refused: [^\r\n]+\r\n")))
        << log;
    // The trace lines are the log's; standard output has none of them.
    EXPECT_EQ(result.out.find("CheckPayloadSignature"), std::string::npos) << result.out;
}

TEST_F(RunLogConsoleTest, AFolderThatCannotServeIsNamedAndTheRunGoesOn)
{
    const fs::path patcher = MakePatcher({FirstStep()});
    fs::create_directories(m_work / "elsewhere");
    // The link points at a real folder, so the check on "elsewhere" at the end shows nothing was
    // written through it.
    fs::create_directory_symlink(m_work / "elsewhere", m_work / "linked");
    // This empty regular file serves both as a non-folder and as the parent of a folder that
    // cannot be made.
    WriteWholeFile(m_work / "plain", "");
    const struct
    {
        fs::path folder;
        std::string warning;
    } cases[] = {
        {m_work / "linked", "is a symbolic link"},
        {m_work / "plain", "is not a folder"},
        {m_work / "plain" / "below", "cannot be made"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh 40761 copy, because the previous case's run patched the
        // installation to 41866.
        fs::remove_all(m_install);
        fs::copy(Build("40761"), m_install, fs::copy_options::recursive);
        const RunResult result = Finish(Start(patcher, {}, {{"VEXA_LOG_DIR", c.folder.string()}}));
        ASSERT_EQ(result.exitStatus, 0) << c.folder << result.out << result.err;
        const auto lines = Lines(result.out);
        EXPECT_GE(Find(lines, "The log folder \"" + c.folder.string() + "\" " + c.warning +
                                  "; this run is not logged."),
                  0)
            << result.out;
        EXPECT_EQ(lines.back(), "Patching completed.");
    }
    // Neither the link's target nor the plain file gained content, so no case wrote a log
    // anywhere.
    EXPECT_TRUE(fs::is_empty(m_work / "elsewhere"));
    EXPECT_EQ(ReadWholeFile(m_work / "plain"), "");
}

} // namespace
