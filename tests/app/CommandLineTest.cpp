/*
 * Tests the patcher's command-line processing against the shared run settings. Each fixture test
 * resets the settings singleton, sends the parser's usage and error text to a captured
 * wxMessageOutput and status messages to a global list, then calls ProcessCommandLine with a
 * synthesized argv. The tests cover the help text in several languages, which options are kept
 * with and without the two positional parameters, servers from the option and from a list file, a
 * current build taken from a script in the installation, and syntax errors. ListBuilds is also
 * tested on its own against shell scripts written into temporary directories.
 */
#include "app/CommandLine.h"

#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "support/ToolkitEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/msgout.h>
#include <wx/string.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace VexaPatch;
namespace fs = std::filesystem;

// Collects what the command-line parser shows (usage text and errors).
class CapturedOutput : public wxMessageOutput
{
public:
    // Appends each piece the parser writes, converted to a wide string, so a test can search the
    // whole output at once.
    void Output(const wxString& text) override { captured += text.ToStdWstring(); }
    std::wstring captured;
};

// RecordStatus fills this list through the patch callbacks, and SetUp clears it before each
// fixture test.
std::vector<std::pair<int32_t, std::wstring>> g_statusMessages;

void RecordStatus(int32_t level, const wchar_t* text)
{
    // The text is copied into a std::wstring here, so the list does not depend on the caller's
    // pointer after the call.
    g_statusMessages.emplace_back(level, text);
}

// A fresh directory that plays the installation; removed afterwards.
class TempDirectory
{
public:
    explicit TempDirectory(const std::string& name)
    {
        // The process id and a per-process counter keep directory names distinct both between test
        // processes and within one process, for example vexa_cmdline_<pid>_3_list.
        static int counter = 0;
        m_path = fs::temp_directory_path() / ("vexa_cmdline_" + std::to_string(::getpid()) + "_" +
                                              std::to_string(++counter) + "_" + name);
        // The bin folder is created up front because the utility script and the build list file
        // are placed there.
        fs::create_directories(m_path / "bin");
    }
    ~TempDirectory()
    {
        std::error_code ignored;
        // Uses the error_code overload, so a failed removal in the destructor reports nothing and
        // does not throw.
        fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }
    // Gives the path with a trailing '/', the form used where a test checks that the install path
    // is kept exactly as given.
    std::wstring WithSeparator() const { return m_path.wstring() + L"/"; }

    // A stand-in for the product utility: answers "listbuilds <file>" by writing `builds` to <file>.
    void WriteUtility(const std::string& builds) const
    {
        // The script goes under the installation's bin folder, the location where command-line
        // processing and the ListBuilds tests look for it.
        const fs::path utility = m_path / "bin" / "ZenthraUtil.exe";
        {
            std::ofstream out(utility);
            // The script exits with 2 unless its first argument is listbuilds, prints one line to
            // standard output, then writes builds to the file with printf '%s' so no newline is
            // added. Because builds sits inside single quotes, it must not contain a single quote.
            out << "#!/bin/sh\n"
                   "[ \"$1\" = listbuilds ] || exit 2\n"
                   "echo listing builds\n"
                   "printf '%s' '"
                << builds << "' > \"$2\"\n";
        }
        ::chmod(utility.c_str(), 0755);
    }

private:
    fs::path m_path;
};

class CommandLineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // RunSettings is process-wide, so each test starts and ends in the reset state. English is
        // pinned so that expected texts such as the status message match.
        RunSettings::ResetForTesting();
        g_messageLanguage = LANGUAGE_ENGLISH;
        g_statusMessages.clear();
        // Installs RecordStatus as the third callback and leaves the other two null.
        SetPatchCallbacks(nullptr, nullptr, RecordStatus);
        // Set returns the previous output target, which TearDown puts back so later tests print
        // normally.
        m_previousOutput = wxMessageOutput::Set(&m_output);
    }
    void TearDown() override
    {
        wxMessageOutput::Set(m_previousOutput);
        SetPatchCallbacks(nullptr, nullptr, nullptr);
        g_messageLanguage = LANGUAGE_USER;
        RunSettings::ResetForTesting();
    }

    bool Process(std::initializer_list<std::wstring> arguments)
    {
        // The program name comes first as argv[0]; argc counts it, but not the terminating null
        // entry.
        std::vector<std::wstring> strings = {L"moxen-patcher"};
        strings.insert(strings.end(), arguments.begin(), arguments.end());
        std::vector<wchar_t*> argv;
        // data() gives non-const pointers into strings, which stays alive until ProcessCommandLine
        // returns because it is local to this function.
        for (std::wstring& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        // Returns the parser's verdict; the tests read the outcome through settings and m_values.
        return ProcessCommandLine(static_cast<int>(strings.size()), argv.data(), m_values);
    }

    // Bound once per fixture to the singleton; the tests keep reading through this reference after
    // they call ResetForTesting.
    RunSettings& settings = RunSettings::Get();
    ApplicationValues m_values;
    CapturedOutput m_output;
    wxMessageOutput* m_previousOutput = nullptr;
};

// With LANGUAGE_USER the LC_ALL locale chooses the help text, while an explicit language ignores
// the locale. The usage must list the seven options and messages 121 to 130 except 128, and -f
// after --help must still be processed.
TEST_F(CommandLineTest, HelpListsTheNineEntriesInTheMessageLanguageAndGoesOn)
{
    struct Case
    {
        int32_t language;
        const char* locale;
        std::wstring helpText;
    };
    const Case cases[] = {
        {LANGUAGE_ENGLISH, "de_DE.UTF-8", L"print usage"},
        {LANGUAGE_USER, "de_DE.UTF-8", L"Hilfe anzeigen"},
        {LANGUAGE_USER, "fr_FR.UTF-8", L"afficher l'aide"},
        {LANGUAGE_RUSSIAN, "C", L"показать справку"},
    };
    for (const Case& c : cases) {
        // The reset and the cleared capture keep each case's usage and final build separate from
        // the previous case.
        RunSettings::ResetForTesting();
        m_output.captured.clear();
        g_messageLanguage = c.language;
        ::setenv("LC_ALL", c.locale, 1);
        EXPECT_TRUE(Process({L"--help", L"-f", L"41866"}));

        const std::wstring& usage = m_output.captured;
        EXPECT_NE(usage.find(c.helpText), std::wstring::npos) << usage;
        for (const wchar_t* option : {L"-h, --help ", L"-a, --admin ", L"-l, --list=", L"-s, --server=",
                                      L"-f, --final=", L"-r, --repair ", L"-o, --onexit="})
            EXPECT_NE(usage.find(option), std::wstring::npos) << option;
        // These are nine message ids; 128 is left out here because it must not appear in the
        // usage.
        for (int id : {121, 122, 123, 124, 125, 126, 127, 129, 130})
            EXPECT_NE(usage.find(LoadMessage(id)), std::wstring::npos) << c.language << " " << id;
        EXPECT_EQ(usage.find(LoadMessage(128)), std::wstring::npos);
        ::unsetenv("LC_ALL");
        // The help switch does not end the processing.
        EXPECT_EQ(settings.GetFinalBuild(), "41866");
    }
}

// With no positional parameters, -s, -a and the install path are dropped (no servers, no download
// mode, no admin switch), while --final, -r and --onexit are kept. The onexit value keeps its
// blank because it is a single argument.
TEST_F(CommandLineTest, WithoutParametersOnlyOnExitFinalAndRepairAreTaken)
{
    EXPECT_TRUE(
        Process({L"-s", L"alpha;beta", L"-a", L"--final=41866", L"-r", L"--onexit", L"launcher --go"}));
    EXPECT_TRUE(settings.GetServerCandidates().empty());
    EXPECT_FALSE(settings.GetDownloadMode());
    EXPECT_FALSE(m_values.adminSwitch);
    EXPECT_TRUE(settings.GetInstallPath().empty());
    EXPECT_EQ(settings.GetFinalBuild(), "41866");
    EXPECT_TRUE(settings.GetRepairMode());
    EXPECT_TRUE(m_values.onExitRequested);
    EXPECT_EQ(m_values.onExitProgram, L"launcher --go");
    EXPECT_TRUE(m_output.captured.empty());
}

// Both an empty separate argument and the empty '=' form replace a final build that was already
// set with an empty one, and neither requests an onexit program.
TEST_F(CommandLineTest, FinalOptionWithEmptyValueLeavesTheFinalBuildEmpty)
{
    for (std::initializer_list<std::wstring> arguments : {std::initializer_list<std::wstring>{L"-f", L""},
                                                          std::initializer_list<std::wstring>{L"--final="}}) {
        // A non-empty value is set first so the test shows the option overwrites it rather than
        // leaving it in place.
        settings.SetFinalBuild("stale");
        EXPECT_TRUE(Process(arguments));
        EXPECT_EQ(settings.GetFinalBuild(), "");
        EXPECT_FALSE(m_values.onExitRequested);
        EXPECT_TRUE(m_values.onExitProgram.empty());
    }
}

// Empty entries between semicolons are dropped and the order is kept. Giving servers turns
// download mode on and standalone mode off. The directory has no utility script, so the one
// positional parameter becomes the current build.
TEST_F(CommandLineTest, ServersFromTheOptionComeInOrderAndSwitchOnDownloadMode)
{
    TempDirectory install("servers");
    settings.SetStandalone(true);
    EXPECT_TRUE(Process({L"--server", L"patch1.moxen.example;;10.0.0.7;", L"-a", install.Path().wstring()}));
    const std::vector<std::wstring> expected = {L"patch1.moxen.example", L"10.0.0.7"};
    EXPECT_EQ(settings.GetServerCandidates(), expected);
    EXPECT_TRUE(settings.GetDownloadMode());
    EXPECT_FALSE(settings.GetStandaloneMode());
    EXPECT_TRUE(m_values.adminSwitch);
    EXPECT_EQ(settings.GetInstallPath(), install.Path().wstring());
    // No utility in the installation: the single parameter, the directory, becomes the build.
    EXPECT_EQ(settings.GetCurrentBuild(), install.Path().string());
}

// Entries from -l come after those from -s. A file that cannot be read produces exactly one
// StatusError message naming the path, and leaves no servers and download mode off.
TEST_F(CommandLineTest, ServerListFileAddsAfterTheOptionOrReportsItsFailure)
{
    TempDirectory install("list");
    const fs::path list = install.Path() / "servers.txt";
    // Each line ends in a newline; the expected list has no empty trailing entry.
    std::ofstream(list) << "gamma\ndelta\n";
    EXPECT_TRUE(Process({L"-s", L"alpha", L"-l", list.wstring(), L"40761", install.WithSeparator()}));
    const std::vector<std::wstring> expected = {L"alpha", L"gamma", L"delta"};
    EXPECT_EQ(settings.GetServerCandidates(), expected);
    EXPECT_TRUE(settings.GetDownloadMode());
    EXPECT_TRUE(g_statusMessages.empty());

    // Reset so that the second half starts with no servers from the first half.
    RunSettings::ResetForTesting();
    const std::wstring missing = (install.Path() / "missing.txt").wstring();
    EXPECT_TRUE(Process({L"--list=" + missing, L"40761", install.WithSeparator()}));
    EXPECT_TRUE(settings.GetServerCandidates().empty());
    EXPECT_FALSE(settings.GetDownloadMode());
    ASSERT_EQ(g_statusMessages.size(), 1u);
    EXPECT_EQ(g_statusMessages[0].first, StatusError);
    EXPECT_EQ(g_statusMessages[0].second, L"Failed to read list of servers from " + missing);
}

// The script's output 41866,40761, makes the first listed build the current one and the rest the
// build list, taking precedence over the parameter 39000.
TEST_F(CommandLineTest, CurrentBuildComesFromTheUtilityBeforeTheParameter)
{
    TempDirectory install("with utility");
    install.WriteUtility("41866,40761,");
    EXPECT_TRUE(Process({L"39000", install.WithSeparator()}));
    EXPECT_EQ(settings.GetInstallPath(), install.WithSeparator());
    EXPECT_EQ(settings.GetCurrentBuild(), "41866");
    ASSERT_EQ(settings.GetBuildList().size(), 1u);
    EXPECT_EQ(settings.GetBuildList().front(), "40761");
    // The list file written under bin is gone once processing ends.
    EXPECT_FALSE(fs::exists(install.Path() / "bin" / "buildList.txt"));

    // A utility that lists nothing leaves the first parameter as the build.
    RunSettings::ResetForTesting();
    // A single build with no trailing comma gives an empty list (see the ListBuilds cases), so
    // 39000 stays current and, with an empty final build, the patch name is 39000_to_.
    install.WriteUtility("41866");
    EXPECT_TRUE(Process({L"39000", install.Path().wstring()}));
    EXPECT_EQ(settings.GetCurrentBuild(), "39000");
    EXPECT_EQ(settings.GetPatchName(), "39000_to_");
    EXPECT_TRUE(settings.GetBuildList().empty());
}

// Accented, dash and Cyrillic characters in a path that does not exist come back unchanged in the
// install path, and the parameter stays the current build.
TEST_F(CommandLineTest, InstallPathKeepsEveryCharacter)
{
    TempDirectory install("plain");
    const std::wstring accented = install.Path().wstring() + L"/Z\u00e9nthra \u2013 live \u0416/";
    EXPECT_TRUE(Process({L"40761", accented}));
    EXPECT_EQ(settings.GetInstallPath(), accented);
    EXPECT_EQ(settings.GetCurrentBuild(), "40761");
}

// Three syntax errors are tested: an unknown option, a third positional parameter, and -o with no
// value. Each returns false, leaves repair mode, install path, current build and onexit unset, and
// prints usage containing message 121.
TEST_F(CommandLineTest, SyntaxErrorShowsUsageAndTakesNothingOver)
{
    struct Case
    {
        std::initializer_list<std::wstring> arguments;
    };
    for (const Case& c : {Case{{L"-r", L"--bogus", L"40761", L"/opt/zenthra"}},
                          Case{{L"-r", L"40761", L"/opt/zenthra", L"extra"}}, Case{{L"-r", L"-o"}}}) {
        m_output.captured.clear();
        EXPECT_FALSE(Process(c.arguments));
        EXPECT_FALSE(settings.GetRepairMode());
        EXPECT_TRUE(settings.GetInstallPath().empty());
        EXPECT_EQ(settings.GetCurrentBuild(), "");
        EXPECT_FALSE(m_values.onExitRequested);
        EXPECT_NE(m_output.captured.find(LoadMessage(121)), std::wstring::npos);
    }
}

// Builds are the fields that end in a comma: text after the last comma is dropped, one field with
// no comma gives nothing, and a leading comma gives an empty build. The result is true exactly
// when some build was read, and the list file is deleted in every case.
TEST(ListBuilds, ReadsCommaTerminatedBuildsAndDeletesTheList)
{
    struct Case
    {
        const char* contents;
        std::vector<std::string> builds;
    };
    const Case cases[] = {
        {"41866,40761,", {"41866", "40761"}},
        {"41866,40761,39000", {"41866", "40761"}},
        {"41866", {}},
        {"", {}},
        {",41866,", {"", "41866"}},
    };
    TempDirectory install("list builds");
    install.WriteUtility("");
    for (const Case& c : cases) {
        RunSettings::ResetForTesting();
        install.WriteUtility(c.contents);
        const fs::path list = install.Path() / "bin" / "buildList.txt";
        const bool listed =
            ListBuilds((install.Path() / "bin" / "ZenthraUtil.exe").wstring(), list.wstring());
        EXPECT_EQ(listed, !c.builds.empty()) << c.contents;
        const std::deque<std::string>& builds = RunSettings::Get().GetBuildList();
        EXPECT_EQ(std::vector<std::string>(builds.begin(), builds.end()), c.builds) << c.contents;
        EXPECT_FALSE(fs::exists(list));
    }
    // Leaves the singleton reset, since this test has no fixture TearDown to do it.
    RunSettings::ResetForTesting();
}

// A missing utility fails even when an older list file is present, and a script that exits 0
// without writing the list fails and leaves the build list empty.
TEST(ListBuilds, FailsWhenTheUtilityIsMissingOrWritesNoList)
{
    TempDirectory install("failures");
    const fs::path list = install.Path() / "bin" / "buildList.txt";
    // A list left over from elsewhere is not read when the utility cannot run.
    std::ofstream(list) << "41866,";
    EXPECT_FALSE(ListBuilds((install.Path() / "bin" / "ZenthraUtil.exe").wstring(), list.wstring()));
    // Removed so that the second check starts with no list file.
    fs::remove(list);

    const fs::path silent = install.Path() / "bin" / "silent.sh";
    std::ofstream(silent) << "#!/bin/sh\nexit 0\n";
    ::chmod(silent.c_str(), 0755);
    EXPECT_FALSE(ListBuilds(silent.wstring(), list.wstring()));
    EXPECT_TRUE(RunSettings::Get().GetBuildList().empty());
}

} // namespace

namespace {

// Registers the toolkit environment once for the whole test binary during static initialization;
// gtest takes ownership of the object.
testing::Environment* const g_toolkit =
    testing::AddGlobalTestEnvironment(new TestSupport::ToolkitEnvironment);

} // namespace
