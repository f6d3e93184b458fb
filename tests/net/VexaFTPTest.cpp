#include "net/VexaFTP.h"

#include "kernel/VexaDataBufferFile.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "net/DownloadURL.h"
#include "support/LoopbackServer.h"
#include "support/ScratchDirectory.h"
#include "support/TraceRecorder.h"
#include "support/TransferBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace TestSupport;
using namespace VexaUtil;
using ::testing::Contains;

namespace {

size_t CountLines(const std::vector<std::string>& log, const std::string& prefix)
{
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

class FirstProgressCancels : public DownloadURLCallback
{
public:
    bool IsCancelled() override { return m_seen; }
    void OnProgress(uint64_t, uint64_t) override { m_seen = true; }

private:
    bool m_seen = false;
};

class VexaFTPTest : public ::testing::Test
{
protected:
    static constexpr size_t kSize = 300000;
    VexaFTPTest() : m_data(PatternBytes(kSize, 88172645u)) { m_root.WriteFile("pub/data.bin", m_data); }
    const std::string& Data() const { return m_data; }
    const std::string& Root() const { return m_root.Path(); }

    ScratchDirectory m_root;
    ScratchDirectory m_work;
    TraceRecorder m_trace;

private:
    std::string m_data;
};

// The URL's port and user information are used; the size comes from SIZE.
TEST_F(VexaFTPTest, DownloadsAndSizesWithTheURLsPortAndLogin)
{
    LoopbackServer server(LoopbackServer::FTP, Root(), {"--user", "bob", "--password", "s3cret"});
    const std::string url = "ftp://bob:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/pub/data.bin";
    VexaDataBufferFile file(m_work.WidePath("archive.zip"), ACCESS_MODE_MODIFY);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(DownloadURL(url, file, 0, nullptr), VEXARESULT_OK);
    file.Flush();
    EXPECT_TRUE(ReadWholeFile(m_work / "archive.zip") == Data());

    uint64_t size = 0;
    EXPECT_EQ(GetURLSize(url, size), VEXARESULT_OK);
    EXPECT_EQ(size, kSize);
    const std::vector<std::string> log = server.RequestLog();
    EXPECT_THAT(log, Contains("USER bob"));
    EXPECT_THAT(log, Contains("SIZE data.bin"));
    EXPECT_EQ(CountLines(log, "RETR"), 1u);

    // Without a scheme, a host beginning with "ftp" is fetched over FTP.
    VexaDataBufferMemoryDynamic buffer;
    EXPECT_EQ(DownloadURL("bob:s3cret@ftp.localhost:" + std::to_string(server.Port()) + "/pub/data.bin", buffer, 0,
                          nullptr),
              VEXARESULT_OK);
    EXPECT_TRUE(Contents(buffer) == Data());
}

// A broken transfer resumes where the destination ends; a server that refuses REST sends the file
// again into a destination cut to 0.
TEST_F(VexaFTPTest, ResumesAfterTheBytesTheDestinationHolds)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        size_t prefilled;
        const char* restCommand;
        const char* traceLine;
    };
    const Case cases[] = {
        {"dropped", {"--drop-after", "70000"}, 0, "REST 70000",
         "VexaFTP::GetFileAtPath> resuming download of \"pub/data.bin\" at byte 70000."},
        {"prefilled", {}, 1000, "REST 1000",
         "VexaFTP::GetFileAtPath> resuming download of \"pub/data.bin\" at byte 1000."},
        {"refused", {"--drop-after", "70000", "--no-rest"}, 0, "REST 70000",
         "VexaFTP::GetFileAtPath> unable to resume download of \"pub/data.bin\" (error "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(LoopbackServer::FTP, Root(), c.options);
        VexaDataBufferMemoryDynamic buffer;
        ASSERT_EQ(buffer.WriteData(Data().data(), static_cast<uint32_t>(c.prefilled)), VEXARESULT_OK);
        EXPECT_EQ(DownloadURL(server.URL("pub/data.bin"), buffer, 0, nullptr), VEXARESULT_OK);
        EXPECT_TRUE(Contents(buffer) == Data());
        EXPECT_TRUE(m_trace.HasLineStartingWith(c.traceLine));
        // REST comes before the RETR it applies to.
        const std::vector<std::string> log = server.RequestLog();
        const auto rest = std::find(log.begin(), log.end(), c.restCommand);
        ASSERT_NE(rest, log.end());
        EXPECT_TRUE(std::find(rest, log.end(), "RETR data.bin") != log.end());
    }
}

TEST_F(VexaFTPTest, CancelDuringTheBodyStopsTheRetries)
{
    LoopbackServer server(LoopbackServer::FTP, Root());
    VexaDataBufferMemoryDynamic buffer;
    FirstProgressCancels callback;
    EXPECT_EQ(DownloadURL(server.URL("pub/data.bin"), buffer, 0, &callback), VEXARESULT_ABORTED);
    EXPECT_LT(buffer.GetSize(), kSize);
    EXPECT_EQ(CountLines(server.RequestLog(), "RETR"), 1u);
}

TEST_F(VexaFTPTest, ConnectionStatesAndRefusalsGiveTheirResults)
{
    LoopbackServer server(LoopbackServer::FTP, Root(), {"--user", "bob", "--password", "s3cret"});
    VexaFTP ftp;
    VexaDataBufferMemoryDynamic buffer;
    uint64_t size = 1;
    EXPECT_EQ(ftp.GetFileSize("pub/data.bin", size), VEXARESULT_INVALID_STATE);
    EXPECT_EQ(ftp.GetFileAtPath("pub/data.bin", buffer, nullptr), VEXARESULT_INVALID_STATE);

    EXPECT_EQ(ftp.Open("127.0.0.1", "bob", "wrong", true, server.Port()), VEXARESULT_CONNECTION_LOST);
    EXPECT_FALSE(ftp.IsOpen());
    EXPECT_TRUE(m_trace.HasLineStartingWith("VexaFTP::Open> Connection to \"127.0.0.1\" failed with error "));

    ASSERT_EQ(ftp.Open("127.0.0.1", "bob", "s3cret", true, server.Port()), VEXARESULT_OK);
    EXPECT_EQ(ftp.GetFileSize("pub/missing.bin", size), VEXARESULT_CONNECTION_LOST);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ftp.GetFileAtPath("pub/missing.bin", buffer, nullptr), VEXARESULT_CONNECTION_LOST);
    EXPECT_TRUE(m_trace.HasLineStartingWith("FtpOpenFile returned "));
    EXPECT_EQ(ftp.GetFileSize("pub/data.bin", size), VEXARESULT_OK);
    EXPECT_EQ(size, kSize);

    // A file larger than the caller allows is refused before it is written.
    EXPECT_EQ(ftp.GetFileAtPath("pub/data.bin", buffer, nullptr, 1000), VEXARESULT_FAILED);
    EXPECT_EQ(buffer.GetSize(), 0u);
    // Active mode works as well.
    ASSERT_EQ(ftp.Open("127.0.0.1", "bob", "s3cret", false, server.Port()), VEXARESULT_OK);
    EXPECT_EQ(ftp.GetFileAtPath("pub/data.bin", buffer, nullptr), VEXARESULT_OK);
    EXPECT_TRUE(Contents(buffer) == Data());
}

} // namespace
