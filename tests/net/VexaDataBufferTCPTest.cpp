#include "net/VexaDataBufferTCP.h"
#include "net/CPSocketManager.h"
#include "support/ChildProcess.h"
#include "support/LoopbackListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using TestSupport::LoopbackListener;

constexpr uint32_t LOOPBACK = 0x7F000001;

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return bytes;
}

// A client buffer connected to a listener's next connection; `server` is that connection.
struct Connection
{
    LoopbackListener listener;
    VexaDataBufferTCP client;
    int server = -1;

    Connection()
    {
        EXPECT_EQ(client.Connect(IPv4Address(LOOPBACK, listener.Port())), VEXARESULT_OK);
        server = listener.Accept();
        EXPECT_GE(server, 0);
    }
    ~Connection()
    {
        if (server >= 0)
            LoopbackListener::Close(server);
    }
};

struct ReadCase
{
    const char* name;
    bool partialReads;
    // What the server does after the client's read of 4 bytes started.
    std::function<void(int server)> peer;
    bool peerCloses;
    VEXARESULT result;
    uint64_t received;
    std::string bytes; // the start of the read buffer afterwards
};

TEST(VexaDataBufferTCP, ReadOfFourBytesEndsAsThePeerBehaves)
{
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    const ReadCase cases[] = {
        {"two segments", false,
         [&](int s) {
             LoopbackListener::Send(s, "ab");
             pause();
             LoopbackListener::Send(s, "cd");
         },
         false, VEXARESULT_OK, 4, "abcd"},
        {"close before any byte", false, [](int s) { LoopbackListener::Close(s); }, true, VEXARESULT_ABORTED,
         0, ""},
        {"two bytes then close", false,
         [&](int s) {
             LoopbackListener::Send(s, "ab");
             pause();
             LoopbackListener::Close(s);
         },
         true, VEXARESULT_ABORTED, 0, "ab"},
        // The read ends as soon as the two bytes are there, while the connection stays open.
        {"two bytes, partial reads", true, [](int s) { LoopbackListener::Send(s, "ab"); }, false,
         VEXARESULT_PARTIAL, 2, "ab"},
        {"reset", false, [](int s) { LoopbackListener::Close(s, true); }, true, VEXARESULT_CONNECTION_LOST, 0,
         ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection;
        connection.client.SetPartialReads(c.partialReads);
        char buffer[4] = {};
        std::thread peer([&] { c.peer(connection.server); });
        const VEXARESULT result = connection.client.ReadData(buffer, 4);
        peer.join();
        if (c.peerCloses)
            connection.server = -1;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(connection.client.GetPosition(), c.received);
        EXPECT_EQ(std::string(buffer, c.bytes.size()), c.bytes);
    }
}

TEST(VexaDataBufferTCP, PositionCountsReceivedBytesOnlyAndTheBufferCannotSeek)
{
    Connection connection;
    VexaDataBufferTCP& client = connection.client;
    const std::string sent = Pattern(3 * 1024 * 1024 + 7);
    EXPECT_EQ(client.WriteData(sent.data(), static_cast<uint32_t>(sent.size())), VEXARESULT_OK);
    EXPECT_EQ(LoopbackListener::Receive(connection.server, sent.size()), sent);
    EXPECT_EQ(client.GetPosition(), 0u);

    const std::string reply = Pattern(1024 * 1024 + 3);
    std::thread peer([&] { LoopbackListener::Send(connection.server, reply); });
    std::string got(reply.size(), '\0');
    EXPECT_EQ(client.ReadData(got.data(), 100), VEXARESULT_OK);
    EXPECT_EQ(client.ReadData(got.data() + 100, static_cast<uint32_t>(got.size() - 100)), VEXARESULT_OK);
    peer.join();
    EXPECT_EQ(got, reply);
    EXPECT_EQ(client.GetPosition(), reply.size());

    EXPECT_EQ(client.ReadData(nullptr, 0), VEXARESULT_OK);
    EXPECT_EQ(client.WriteData(nullptr, 0), VEXARESULT_OK);
    EXPECT_EQ(client.SetPosition(0), VEXARESULT_NOT_SUPPORTED);
    EXPECT_EQ(client.SetSize(0), VEXARESULT_NOT_SUPPORTED);
    EXPECT_EQ(client.GetSize(), 0u);
    EXPECT_EQ(client.GetPosition(), reply.size());
}

TEST(VexaDataBufferTCP, ConnectFailsWhenConnectedAlreadyOrRefused)
{
    Connection connection;
    EXPECT_TRUE(connection.client.IsConnected());
    EXPECT_EQ(connection.client.Connect(IPv4Address(LOOPBACK, connection.listener.Port())),
              VEXARESULT_INVALID_STATE);
    EXPECT_TRUE(connection.client.IsConnected());

    LoopbackListener closed(false);
    VexaDataBufferTCP refused;
    EXPECT_EQ(refused.Connect(IPv4Address(LOOPBACK, closed.Port())), VEXARESULT_CONNECTION_REFUSED);
    EXPECT_FALSE(refused.IsConnected());
    char byte = 0;
    EXPECT_NE(refused.ReadData(&byte, 1), VEXARESULT_OK);
}

TEST(VexaDataBufferTCP, AbortiveDisconnectFromAnotherThreadEndsABlockedRead)
{
    Connection connection;
    VEXARESULT result = VEXARESULT_OK;
    std::thread reader([&] {
        char buffer[4];
        result = connection.client.ReadData(buffer, 4);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    connection.client.Disconnect(true);
    reader.join();
    // Aborted while pending, or refused when the read only reached the socket after it closed.
    EXPECT_TRUE(result == VEXARESULT_ABORTED || result == VEXARESULT_INVALID_STATE) << result;
    EXPECT_FALSE(connection.client.IsConnected());
    EXPECT_EQ(LoopbackListener::WaitForEnd(connection.server), ECONNRESET);
    char byte = 0;
    EXPECT_EQ(connection.client.ReadData(&byte, 1), VEXARESULT_INVALID_STATE);
    EXPECT_EQ(connection.client.WriteData(&byte, 1), VEXARESULT_INVALID_STATE);
}

TEST(VexaDataBufferTCP, GracefulDisconnectEndsTheStreamForThePeer)
{
    Connection connection;
    EXPECT_EQ(connection.client.WriteData("xyz", 3), VEXARESULT_OK);
    connection.client.Disconnect(false);
    EXPECT_FALSE(connection.client.IsConnected());
    EXPECT_EQ(LoopbackListener::Receive(connection.server, 3), "xyz");
    EXPECT_EQ(LoopbackListener::WaitForEnd(connection.server), 0);
}

TEST(VexaDataBufferTCP, WriterThreadMayRunWhileAnotherThreadReads)
{
    Connection connection;
    VEXARESULT readResult = VEXARESULT_FAILED;
    char got[5] = {};
    std::thread reader([&] { readResult = connection.client.ReadData(got, 5); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread writer([&] { EXPECT_EQ(connection.client.WriteData("hello", 5), VEXARESULT_OK); });
    writer.join();
    // The server echoes what the writer sent; that ends the read.
    LoopbackListener::Send(connection.server, LoopbackListener::Receive(connection.server, 5));
    reader.join();
    EXPECT_EQ(readResult, VEXARESULT_OK);
    EXPECT_EQ(std::string(got, 5), "hello");
}

TEST(VexaDataBufferTCP, SecondReaderThreadFailsTheAssertion)
{
    const TestSupport::ChildResult child = TestSupport::RunInChild([] {
        Connection connection;
        std::thread first([&] {
            char buffer[4];
            connection.client.ReadData(buffer, 4);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char buffer[4];
        connection.client.ReadData(buffer, 4);
        std::_Exit(3); // not reached
    });
    EXPECT_TRUE(child.signalled);
    EXPECT_EQ(child.status, SIGABRT);
    EXPECT_TRUE(TestSupport::HasLineStartingWith(
        child.output, "Assertion failed: wasThreadID == -1 || wasThreadID == myThreadID"))
        << child.output;
    std::filesystem::remove_all(child.directory);
}

TEST(VexaDataBufferTCP, ServerSideAcceptsAndBothSidesTalk)
{
    VexaDataBufferTCP listener;
    ASSERT_EQ(listener.Listen(IPv4Address(LOOPBACK, 0), 4), VEXARESULT_OK);
    const IPv4Address address = listener.GetLocalAddress();
    EXPECT_EQ(address.m_address, LOOPBACK);
    ASSERT_NE(address.m_port, 0);

    VexaDataBufferTCP accepted;
    VEXARESULT acceptResult = VEXARESULT_FAILED;
    std::thread server([&] { acceptResult = accepted.Accept(listener); });
    VexaDataBufferTCP client;
    EXPECT_EQ(client.Connect(address), VEXARESULT_OK);
    server.join();
    ASSERT_EQ(acceptResult, VEXARESULT_OK);
    EXPECT_TRUE(accepted.IsConnected());
    EXPECT_EQ(accepted.GetRemoteAddress(), client.GetLocalAddress());
    EXPECT_EQ(accepted.GetLocalAddress().m_port, address.m_port);

    const std::string request = Pattern(70000);
    std::string got(request.size(), '\0');
    std::thread reader(
        [&] { EXPECT_EQ(accepted.ReadData(got.data(), static_cast<uint32_t>(got.size())), VEXARESULT_OK); });
    EXPECT_EQ(client.WriteData(request.data(), static_cast<uint32_t>(request.size())), VEXARESULT_OK);
    reader.join();
    EXPECT_EQ(got, request);
    EXPECT_EQ(accepted.WriteData("ok", 2), VEXARESULT_OK);
    char reply[2];
    EXPECT_EQ(client.ReadData(reply, 2), VEXARESULT_OK);
    EXPECT_EQ(std::string(reply, 2), "ok");

    // Closing the listener ends an accept that waits for a connection nobody makes.
    VexaDataBufferTCP waiting;
    std::thread second([&] { acceptResult = waiting.Accept(listener); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener.Disconnect(true);
    second.join();
    EXPECT_TRUE(acceptResult == VEXARESULT_ABORTED || acceptResult == VEXARESULT_INVALID_STATE)
        << acceptResult;
}

TEST(VexaDataBufferTCP, OneManagerWhileAnyBufferLives)
{
    EXPECT_EQ(GetSocketManager(), nullptr);
    {
        VexaDataBufferTCP first;
        CPSocketManager* manager = GetSocketManager();
        ASSERT_NE(manager, nullptr);
        VexaDataBufferTCP second;
        EXPECT_EQ(GetSocketManager(), manager);
        EXPECT_EQ(manager->GetWorkerCount(), 1u);
    }
    EXPECT_EQ(GetSocketManager(), nullptr);
}

} // namespace
