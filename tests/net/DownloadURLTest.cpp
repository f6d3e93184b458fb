#include "net/DownloadURL.h"

#include "kernel/VexaDataBufferFile.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "support/LoopbackServer.h"
#include "support/ScratchDirectory.h"
#include "support/TraceRecorder.h"
#include "support/TransferBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace TestSupport;
using namespace VexaUtil;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class Callback : public DownloadURLCallback
{
public:
    explicit Callback(std::function<bool()> cancelled = [] { return false; }) : m_cancelled(std::move(cancelled)) {}
    bool IsCancelled() override { return m_cancelled(); }
    void OnProgress(uint64_t received, uint64_t total) override
    {
        lastReceived = received;
        lastTotal = total;
        ++progressCalls;
    }
    std::atomic<uint64_t> lastReceived{0};
    std::atomic<uint64_t> lastTotal{0};
    std::atomic<int> progressCalls{0};

private:
    std::function<bool()> m_cancelled;
};

class DownloadURLTest : public ::testing::Test
{
protected:
    static constexpr size_t kSize = 200000;
    DownloadURLTest() : m_data(PatternBytes(kSize))
    {
        m_root.WriteFile("data.bin", m_data);
        m_root.WriteFile("dir/patches.txt", "source-version: 40761\n");
    }
    const std::string& Data() const { return m_data; }
    const std::string& Root() const { return m_root.Path(); }

    ScratchDirectory m_root;
    ScratchDirectory m_work;
    TraceRecorder m_trace;

private:
    std::string m_data;
};

TEST_F(DownloadURLTest, FetchesTheBodyAsVexaWithTheNoCacheFlagOnlyWhenAsked)
{
    LoopbackServer server(LoopbackServer::HTTP, Root());
    VexaDataBufferMemoryDynamic catalogue;
    EXPECT_EQ(DownloadURL(server.URL("dir/patches.txt"), catalogue, DOWNLOAD_FLAG_NO_CACHE, nullptr), VEXARESULT_OK);
    EXPECT_EQ(Contents(catalogue), "source-version: 40761\n");

    // A file destination, written from its position, with progress up to the announced size.
    VexaDataBufferFile file(m_work.WidePath("archive.zip"), ACCESS_MODE_CREATE);
    ASSERT_TRUE(file.IsOpen());
    Callback callback;
    EXPECT_EQ(DownloadURL(server.URL("data.bin"), file, 0, &callback), VEXARESULT_OK);
    file.Flush();
    EXPECT_EQ(ReadWholeFile(m_work / "archive.zip"), Data());
    EXPECT_EQ(callback.lastReceived, kSize);
    EXPECT_EQ(callback.lastTotal, kSize);
    EXPECT_GE(callback.progressCalls, static_cast<int>(kSize / 16384));

    uint64_t size = 1;
    EXPECT_EQ(GetURLSize(server.URL("data.bin"), size), VEXARESULT_OK);
    EXPECT_EQ(size, kSize);
    EXPECT_THAT(server.RequestLog(),
                ElementsAre("GET /dir/patches.txt range=- agent=Vexa pragma=no-cache",
                            "GET /data.bin range=- agent=Vexa pragma=-", "GET /data.bin range=- agent=Vexa pragma=-"));
}

// A response outside 2xx never becomes the content; client errors other than 408 and 429 are final,
// the others are retried.
TEST_F(DownloadURLTest, ErrorStatusIsAFailedAttempt)
{
    struct Case
    {
        const char* status;
        const char* count;
        VEXARESULT result;
        size_t requests;
    };
    const Case cases[] = {
        {"404", "-1", VEXARESULT_CONNECTION_LOST, 1},
        {"403", "-1", VEXARESULT_CONNECTION_LOST, 1},
        {"503", "1", VEXARESULT_OK, 2},
        {"429", "1", VEXARESULT_OK, 2},
        {"408", "1", VEXARESULT_OK, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        LoopbackServer server(LoopbackServer::HTTP, Root(), {"--status", c.status, "--status-count", c.count});
        VexaDataBufferMemoryDynamic buffer;
        EXPECT_EQ(DownloadURL(server.URL("data.bin"), buffer, 0, nullptr), c.result);
        EXPECT_EQ(Contents(buffer), c.result == VEXARESULT_OK ? Data() : "");
        EXPECT_EQ(server.RequestLog().size(), c.requests);
        EXPECT_TRUE(m_trace.HasLineStartingWith(std::string("HTTP status ") + c.status + " for url " +
                                                server.URL("data.bin")));
    }

    LoopbackServer missing(LoopbackServer::HTTP, Root());
    uint64_t size = 1;
    EXPECT_EQ(GetURLSize(missing.URL("nothing.zip"), size), VEXARESULT_CONNECTION_LOST);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(missing.RequestLog().size(), 1u);
}

// A retry after part of a body continues with a range when the server grants one; otherwise the
// destination goes back to where the download started. Either way the body is there exactly once.
TEST_F(DownloadURLTest, RetryAfterPartOfTheBodyNeverHoldsItTwice)
{
    struct Case
    {
        std::vector<std::string> options;
        const char* secondRange;
    };
    const Case cases[] = {
        {{"--drop-after", "70000"}, "range=bytes=70000-"},
        {{"--drop-after", "70000", "--no-range"}, "range=bytes=70000-"},
        {{"--drop-after", "0"}, "range=-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.size() == 2 ? c.options[1] : "no range");
        LoopbackServer server(LoopbackServer::HTTP, Root(), c.options);
        // The destination starts after a header of its own, which must stay.
        VexaDataBufferFile file(m_work.WidePath("resume.bin"), ACCESS_MODE_CREATE);
        ASSERT_EQ(file.WriteData("HEAD", 4), VEXARESULT_OK);
        EXPECT_EQ(DownloadURL(server.URL("data.bin"), file, 0, nullptr), VEXARESULT_OK);
        file.Flush();
        EXPECT_EQ(file.GetSize(), 4 + kSize);
        EXPECT_TRUE(ReadWholeFile(m_work / "resume.bin") == "HEAD" + Data());
        const std::vector<std::string> log = server.RequestLog();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_THAT(log[1], HasSubstr(c.secondRange));
    }
}

TEST_F(DownloadURLTest, BodyWithoutLengthIsReadToTheEndButHasNoSize)
{
    LoopbackServer server(LoopbackServer::HTTP, Root(), {"--no-length"});
    VexaDataBufferMemoryDynamic buffer;
    Callback callback;
    EXPECT_EQ(DownloadURL(server.URL("data.bin"), buffer, 0, &callback), VEXARESULT_OK);
    EXPECT_TRUE(Contents(buffer) == Data());
    EXPECT_EQ(callback.lastTotal, 0u);

    // The answer will not change, so it is not asked again.
    uint64_t size = 1;
    EXPECT_EQ(GetURLSize(server.URL("data.bin"), size), VEXARESULT_CONNECTION_LOST);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(server.RequestLog().size(), 2u);
}

TEST_F(DownloadURLTest, SizeLimitRefusesAnnouncedAndUnannouncedBodies)
{
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "not announced");
        LoopbackServer server(LoopbackServer::HTTP, Root(),
                              announced ? std::vector<std::string>{} : std::vector<std::string>{"--no-length"});
        VexaDataBufferMemoryDynamic buffer;
        EXPECT_EQ(DownloadURL(server.URL("data.bin"), buffer, 0, nullptr, 50000), VEXARESULT_FAILED);
        EXPECT_LE(buffer.GetSize(), announced ? 0u : 50000u);
        EXPECT_EQ(server.RequestLog().size(), 1u);
    }
    LoopbackServer server(LoopbackServer::HTTP, Root());
    VexaDataBufferMemoryDynamic exact;
    EXPECT_EQ(DownloadURL(server.URL("data.bin"), exact, 0, nullptr, kSize), VEXARESULT_OK);
}

TEST_F(DownloadURLTest, CancelIsSeenInAStalledBodyAndBetweenAttempts)
{
    {
        LoopbackServer server(LoopbackServer::HTTP, Root(), {"--stall-after", "40000"});
        VexaDataBufferMemoryDynamic buffer;
        Callback* self = nullptr;
        Callback callback([&] { return self->lastReceived >= 40000; });
        self = &callback;
        EXPECT_EQ(DownloadURL(server.URL("data.bin"), buffer, 0, &callback), VEXARESULT_ABORTED);
        EXPECT_EQ(buffer.GetSize(), 40000u);
        EXPECT_EQ(server.RequestLog().size(), 1u);
    }
    {
        LoopbackServer server(LoopbackServer::HTTP, Root(), {"--status", "503"});
        VexaDataBufferMemoryDynamic buffer;
        Callback callback([&] { return m_trace.HasLineStartingWith("HTTP status 503"); });
        EXPECT_EQ(DownloadURL(server.URL("data.bin"), buffer, 0, &callback), VEXARESULT_ABORTED);
        EXPECT_EQ(server.RequestLog().size(), 1u);
    }
}

TEST_F(DownloadURLTest, SchemesAndArgumentsDecideBeforeAnyConnection)
{
    LoopbackServer server(LoopbackServer::HTTP, Root());
    const std::string port = std::to_string(server.Port());
    VexaDataBufferMemoryDynamic buffer;
    uint64_t size = 1;
    EXPECT_EQ(DownloadURL("gopher://127.0.0.1:" + port + "/data.bin", buffer, 0, nullptr),
              VEXARESULT_PROTOCOL_MISMATCH);
    EXPECT_EQ(GetURLSize("gopher://127.0.0.1:" + port + "/data.bin", size), VEXARESULT_PROTOCOL_MISMATCH);
    EXPECT_EQ(DownloadURL("http://:secret@127.0.0.1:" + port + "/data.bin", buffer, 0, nullptr),
              VEXARESULT_INVALID_ARGUMENT);
    EXPECT_EQ(DownloadURL("http:///data.bin", buffer, 0, nullptr), VEXARESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(server.RequestLog().empty());

    // Without a scheme, a host that does not begin with "ftp" is fetched over HTTP.
    EXPECT_EQ(DownloadURL("127.0.0.1:" + port + "/data.bin", buffer, 0, nullptr), VEXARESULT_OK);
    EXPECT_TRUE(Contents(buffer) == Data());
    EXPECT_EQ(size, 0u);
}

// The proxy comes from the usual environment variables: the loopback server plays the proxy and
// receives the request for a host that does not exist.
TEST_F(DownloadURLTest, ProxyFromTheEnvironmentCarriesTheRequest)
{
    LoopbackServer proxy(LoopbackServer::HTTP, Root());
    ScopedEnvironment viaProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
    ScopedEnvironment noExceptions("no_proxy", "");
    ScopedEnvironment noExceptionsUpper("NO_PROXY", "");
    VexaDataBufferMemoryDynamic buffer;
    EXPECT_EQ(DownloadURL("http://patches.invalid/data.bin", buffer, 0, nullptr), VEXARESULT_OK);
    EXPECT_TRUE(Contents(buffer) == Data());
    EXPECT_THAT(proxy.RequestLog(), ElementsAre("GET http://patches.invalid/data.bin range=- agent=Vexa pragma=-"));
}

TEST_F(DownloadURLTest, HttpsVerifiesTheServerAgainstTheConfiguredAuthorities)
{
    TestCertificateAuthority authority;
    LoopbackServer server(LoopbackServer::HTTPS, Root(), authority.ServerOptions());
    {
        ScopedEnvironment trust("CURL_CA_BUNDLE", authority.CAFile());
        VexaDataBufferMemoryDynamic buffer;
        EXPECT_EQ(DownloadURL(server.URL("data.bin"), buffer, 0, nullptr), VEXARESULT_OK);
        EXPECT_TRUE(Contents(buffer) == Data());
        uint64_t size = 0;
        EXPECT_EQ(GetURLSize(server.URL("data.bin"), size), VEXARESULT_OK);
        EXPECT_EQ(size, kSize);
    }
    {
        // The system's authorities do not know the test's CA: the certificate is refused before any
        // request is sent (the retries are cut short by a cancel after the first refusal).
        ScopedEnvironment systemOnly("CURL_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt");
        const std::string refusal = "InternetConnect returned 60 for url " + server.URL("data.bin");
        Callback callback([&] { return m_trace.HasLineStartingWith(refusal); });
        VexaDataBufferMemoryDynamic buffer;
        EXPECT_EQ(DownloadURL(server.URL("data.bin"), buffer, 0, &callback), VEXARESULT_ABORTED);
        EXPECT_TRUE(m_trace.HasLineStartingWith(refusal));
        EXPECT_EQ(buffer.GetSize(), 0u);
        EXPECT_EQ(server.RequestLog().size(), 2u);
    }
}

} // namespace
