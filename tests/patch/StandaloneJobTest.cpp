// The standalone job on the worker's side, called directly (without the thread) on generated
// installations: payloads that try to lead the job astray, and a cancel before unpacking. The
// ordinary runs are covered end to end with the console patcher (tests/e2e).
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "kernel/WorkerEvents.h"
#include "patch/FileMD5.h"
#include "patch/PatchPayloadWriter.h"
#include "patch/PatchThread.h"
#include "patch/ProcessPatchPayload.h"
#include "patch/TempArchivePath.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace VexaPatch;
namespace fs = std::filesystem;

namespace {

const std::string BIN = VEXA_BIN_DIR;

class ToolkitEnvironment : public testing::Environment
{
public:
    void SetUp() override { m_toolkit = std::make_unique<wxInitializer>(); }
    void TearDown() override { m_toolkit.reset(); }

private:
    std::unique_ptr<wxInitializer> m_toolkit;
};
testing::Environment* const g_toolkit = testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

bool RunTool(const std::vector<std::string>& argv)
{
    std::string command;
    for (const std::string& argument : argv)
        command += "'" + argument + "' ";
    return std::system((command + ">/dev/null 2>&1").c_str()) == 0;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Recorder
{
    std::mutex lock;
    std::vector<std::pair<int32_t, std::wstring>> messages;
    std::vector<std::pair<int, int32_t>> events;
};
Recorder* g_recorder = nullptr;

void RecordMessage(int32_t level, const wchar_t* text)
{
    std::lock_guard<std::mutex> lock(g_recorder->lock);
    g_recorder->messages.emplace_back(level, text);
}

void RecordEvent(int id, int32_t value, const wchar_t*)
{
    std::lock_guard<std::mutex> lock(g_recorder->lock);
    g_recorder->events.emplace_back(id, value);
}

class Owner : public JobOwner
{
public:
    bool IsCancelRequested() const override { return cancel; }
    wxCriticalSection& WorkerLock() override { return m_lock; }
    bool cancel = false;

private:
    wxCriticalSection m_lock;
};

class StandaloneJobTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_work = m_dir.Path();
        fs::create_directories(m_work / "temp");
        setenv("TEMP", (m_work / "temp").c_str(), 1);
        setenv("VEXA_ROOT", (m_work / "root").c_str(), 1);
        setenv("ZENTHRAUTIL_STEP_MS", "0", 1);
        for (const char* build : {"40761", "41866"}) {
            ASSERT_TRUE(RunTool({BIN + "/vexa-demo-install", "--product", BIN + "/product", "--files", "12",
                                 "--size-divisor", "256", build, Build(build).string()}));
        }
        fs::copy(Build("40761"), m_work / "install", fs::copy_options::recursive);
        RunSettings::ResetForTesting();
        RunSettings& settings = RunSettings::Get();
        settings.SetInstallPath(VexaUtil::ToWide((m_work / "install").string() + "/"));
        settings.SetStandalone(true);
        settings.AddBuild("40761");
        g_recorder = &m_recorder;
        SetPatchCallbacks(nullptr, nullptr, RecordMessage);
        SetWorkerEventPoster(RecordEvent);
    }
    void TearDown() override
    {
        GetPatchPayload().Close();
        SetPatchCallbacks(nullptr, nullptr, nullptr);
        SetWorkerEventPoster(nullptr);
        g_recorder = nullptr;
        RunSettings::ResetForTesting();
        unsetenv("TEMP");
        unsetenv("VEXA_ROOT");
    }

    fs::path Build(const std::string& build) const { return m_work / "builds" / build; }

    fs::path Archive(const std::string& from, const std::string& to)
    {
        const fs::path folder = m_work / "steps" / (from + "_to_" + to);
        const fs::path archive = m_work / "steps" / (from + "_to_" + to + ".zip");
        EXPECT_TRUE(RunTool(
            {BIN + "/vexa-patchtool", "diff", Build(from).string(), Build(to).string(), folder.string()}));
        EXPECT_TRUE(RunTool({BIN + "/vexa-patchtool", "pack", folder.string(), archive.string()}));
        return archive;
    }

    struct Step
    {
        std::string source, target, checkBuild;
        fs::path archive;
    };

    // Opens the process-wide payload on a patcher carrying the steps.
    void OpenPayload(const std::vector<Step>& steps)
    {
        const fs::path program = m_work / "program";
        std::ofstream(program) << "program";
        std::vector<PayloadStep> payloadSteps;
        for (const Step& step : steps) {
            std::wstring md5;
            ASSERT_TRUE(
                ComputeFileMD5(VexaUtil::ToWide((Build(step.checkBuild) / "bin/Zenthra.exe").string()), md5));
            payloadSteps.push_back({step.source, step.target, "bin\\Zenthra.exe", VexaUtil::ToNarrow(md5),
                                    VexaUtil::ToWide(step.archive.string())});
        }
        std::wstring error;
        ASSERT_TRUE(WritePatchPayload(VexaUtil::ToWide(program.string()),
                                      VexaUtil::ToWide((m_work / "patcher").string()), payloadSteps, error))
            << VexaUtil::ToNarrow(error);
        ASSERT_EQ(GetPatchPayload().Open(VexaUtil::ToWide((m_work / "patcher").string())), VEXARESULT_OK);
    }

    int Count(int eventId)
    {
        int count = 0;
        for (const auto& [id, value] : m_recorder.events)
            count += id == eventId ? 1 : 0;
        return count;
    }

    bool Sent(int32_t level, const std::wstring& text)
    {
        for (const auto& message : m_recorder.messages) {
            if (message.first == level && message.second == text)
                return true;
        }
        return false;
    }

    TempDirectory m_dir;
    fs::path m_work;
    Recorder m_recorder;
    Owner m_owner;
};

TEST_F(StandaloneJobTest, StepBackToABuildAlreadyPassedEndsTheJob)
{
    OpenPayload({{"40761", "41866", "40761", Archive("40761", "41866")},
                 {"41866", "40761", "41866", Archive("41866", "40761")}});
    PatchThread job(&m_owner);
    EXPECT_TRUE(job.RunStandalone());
    EXPECT_TRUE(Sent(StatusInfo, L"Patching from 40761 to 41866."));
    EXPECT_FALSE(Sent(StatusInfo, L"Patching from 41866 to 40761."));
    EXPECT_TRUE(Sent(StatusInfo, L"There are no more patches for this build."));
    EXPECT_EQ(Count(WORKER_EVENT_PATCH_INSTALLED), 1);
    EXPECT_EQ(RunSettings::Get().GetCurrentBuild(), "41866");
    EXPECT_EQ(ReadFile(m_work / "install/bin/Zenthra.exe"), ReadFile(Build("41866") / "bin/Zenthra.exe"));
}

// Two entries fit the installation as it was; once the first step has moved it on, the second
// candidate describes a build the installation is no longer at and is not applied.
TEST_F(StandaloneJobTest, CandidatesOfTheOldInstallationAreNotTakenAfterAStep)
{
    RunSettings::Get().AddBuild("39999");
    const fs::path archive = Archive("40761", "41866");
    OpenPayload({{"40761", "41866", "40761", archive}, {"39999", "41866", "40761", archive}});
    PatchThread job(&m_owner);
    EXPECT_TRUE(job.RunStandalone());
    EXPECT_TRUE(Sent(StatusInfo, L"Patching from 40761 to 41866."));
    EXPECT_FALSE(Sent(StatusInfo, L"Patching from 39999 to 41866."));
    EXPECT_TRUE(Sent(StatusInfo, L"There are no more patches for this build."));
    EXPECT_EQ(Count(WORKER_EVENT_PATCH_INSTALLED), 1);
}

TEST_F(StandaloneJobTest, BuildThatIsNotPlainDecimalNeverNamesAFile)
{
    // The source build would put the archive one folder above the temporary folder.
    RunSettings::ResetForTesting();
    RunSettings::Get().SetInstallPath(VexaUtil::ToWide((m_work / "install").string() + "/"));
    RunSettings::Get().SetStandalone(true);
    RunSettings::Get().AddBuild("../escaped");
    OpenPayload({{"../escaped", "41866", "40761", Archive("40761", "41866")}});
    PatchThread job(&m_owner);
    EXPECT_FALSE(job.RunStandalone());
    EXPECT_TRUE(Sent(StatusError, L"Unable to create temporary file."));
    EXPECT_FALSE(fs::exists(m_work / "escaped_to_41866.zip"));
    EXPECT_EQ(Count(WORKER_EVENT_PATCH_INSTALLED), 0);
}

TEST_F(StandaloneJobTest, CancelBeforeUnpackingFailsQuietlyAndFillsTheGauge)
{
    OpenPayload({{"40761", "41866", "40761", Archive("40761", "41866")}});
    m_owner.cancel = true;
    PatchThread job(&m_owner);
    EXPECT_FALSE(job.RunStandalone());
    ASSERT_EQ(m_recorder.messages.size(), 1u);
    EXPECT_EQ(m_recorder.messages[0].second, L"Patching from 40761 to 41866.");
    ASSERT_GE(m_recorder.events.size(), 2u);
    const size_t n = m_recorder.events.size();
    EXPECT_EQ(m_recorder.events[n - 2], std::make_pair(int{WORKER_EVENT_GAUGE_RANGE}, int32_t{1}));
    EXPECT_EQ(m_recorder.events[n - 1], std::make_pair(int{WORKER_EVENT_GAUGE_VALUE}, int32_t{1}));
    EXPECT_EQ(ReadFile(m_work / "install/bin/Zenthra.exe"), ReadFile(Build("40761") / "bin/Zenthra.exe"));
    // Only the extracted archive is left in the temporary folder; the unpack folder is gone.
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_work / "temp"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"40761_to_41866.zip"});
}

TEST(TempArchivePathTest, OnlyPlainBuildsNameTheArchive)
{
    const struct
    {
        const char* name;
        bool plain;
    } cases[] = {
        {"40761_to_41866", true},
        {"1_to_2", true},
        {"../escaped_to_41866", false},
        {"40761_to_../../x", false},
        {"40761_to_", false},
        {"_to_41866", false},
        {"4076a_to_41866", false},
        {"40761_to_41866/x", false},
        {"40761", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainPatchName(c.name), c.plain) << c.name;
}

TEST(TempArchivePathTest, ArchiveIsNamedAfterThePatchInTheTemporaryFolderWhichIsMade)
{
    TempDirectory dir;
    const std::string temp = dir.Path("made/here");
    setenv("TEMP", temp.c_str(), 1);
    RunSettings::ResetForTesting();
    RunSettings::Get().SetCurrentBuild("40761");
    RunSettings::Get().SetStepTarget("41866");
    std::wstring path;
    EXPECT_TRUE(TempArchivePath(path));
    EXPECT_EQ(VexaUtil::ToNarrow(path), temp + "/40761_to_41866.zip");
    EXPECT_TRUE(fs::is_directory(temp));
    RunSettings::ResetForTesting();
    unsetenv("TEMP");
}

} // namespace
