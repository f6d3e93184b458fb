/*
 * Checks the completion port layer: packets posted by hand, and packets produced by overlapped
 * socket calls on a port. Next waits for one packet and gathers its error code, byte count, key
 * and overlapped pointer. PortConnection sets up a connected socket associated with key 42, so its
 * packets are expected to carry that key. The socket tests check that each started call yields
 * exactly one packet by expecting a 20 ms wait to time out afterwards.
 */
#include "platform/CompletionPort.h"
#include "platform/OverlappedSocket.h"
#include "support/LoopbackListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace OS;
using TestSupport::LoopbackListener;

struct Packet
{
    uint32_t error = 0;
    uint32_t bytes = 0;
    uintptr_t key = 0;
    Overlapped* overlapped = nullptr;
};

// Waits up to `milliseconds`, ten seconds by default, so a missing packet fails the test instead
// of hanging it.
Packet Next(PortHandle port, uint32_t milliseconds = 10000)
{
    Packet packet;
    packet.error = GetQueuedCompletion(port, packet.bytes, packet.key, packet.overlapped, milliseconds);
    return packet;
}

TEST(CompletionPort, PostedPacketsComeBackInOrderAndAnEmptyPortTimesOut)
{
    PortHandle port = CreateCompletionPort(1);
    ASSERT_NE(port, INVALID_PORT_HANDLE);
    Overlapped first;
    Overlapped second;
    EXPECT_TRUE(PostCompletion(port, 5, 11, &first));
    // A packet with key 0 and no overlapped pointer must still come through in its place.
    EXPECT_TRUE(PostCompletion(port, 0, 0, nullptr));
    EXPECT_TRUE(PostCompletion(port, 7, 12, &second));
    Packet packet = Next(port);
    EXPECT_EQ(packet.error, 0u);
    EXPECT_EQ(packet.bytes, 5u);
    EXPECT_EQ(packet.key, 11u);
    EXPECT_EQ(packet.overlapped, &first);
    packet = Next(port);
    EXPECT_EQ(packet.key, 0u);
    EXPECT_EQ(packet.overlapped, nullptr);
    EXPECT_EQ(Next(port).overlapped, &second);
    // The queue is empty now; a short wait ends with WAIT_TIMEOUT_ERROR and leaves overlapped
    // null.
    packet = Next(port, 20);
    EXPECT_EQ(packet.error, WAIT_TIMEOUT_ERROR);
    EXPECT_EQ(packet.overlapped, nullptr);
    CloseCompletionPort(port);
    // Posting to an invalid handle is refused.
    EXPECT_FALSE(PostCompletion(INVALID_PORT_HANDLE, 0, 0, nullptr));
}

// A connected socket on a port, the test's listener holding the other end.
struct PortConnection
{
    // Declared first, so the listener is constructed before the constructor body reads its Port().
    LoopbackListener listener;
    PortHandle port = CreateCompletionPort(1);
    SOCKET socket = INVALID_SOCKET;
    int peer = -1;

    PortConnection()
    {
        EXPECT_EQ(CreateOverlappedSocket(socket), 0u);
        // Key 42 should come back in the packets for this socket, as the receive test checks.
        EXPECT_EQ(AssociateSocket(port, socket, 42), 0u);
        SocketAddressIn address;
        address.family = AF_INET_FAMILY;
        // Only the family is set before binding; the destination fields are filled in afterwards.
        EXPECT_EQ(BindSocket(socket, address), 0u);
        address.port = htons(listener.Port());
        address.address = htonl(0x7F000001);
        void* function = nullptr;
        EXPECT_EQ(GetSocketExtension(socket, SocketExtension::ConnectEx, &function), 0u);
        Overlapped connect;
        // Whether the connect finishes at once or is pending, one packet must follow, and it is
        // awaited next.
        const uint32_t started = reinterpret_cast<ConnectExFunction>(function)(
            socket, &address, sizeof(address), nullptr, 0, nullptr, &connect);
        EXPECT_TRUE(started == 0 || started == WSA_IO_PENDING) << started;
        const Packet packet = Next(port);
        EXPECT_EQ(packet.error, 0u);
        EXPECT_EQ(packet.overlapped, &connect);
        // The listener's end is accepted only after the connect packet arrived.
        peer = listener.Accept();
    }
    ~PortConnection()
    {
        // When a test already closed the socket this call fails, and its result is not checked.
        CloseSocket(socket);
        LoopbackListener::Close(peer);
        CloseCompletionPort(port);
    }
};

TEST(CompletionPort, EveryStartedSocketCallEndsInExactlyOnePacket)
{
    PortConnection c;
    // Data already there (or on its way): one packet with the bytes, whether the call finished at once
    // or was pending.
    LoopbackListener::Send(c.peer, "abc");
    // Gives the three bytes time to arrive before the receive starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char buffer[8];
    // One 8-byte buffer; the receives below pass a buffer count of 1.
    SocketBuffer piece{sizeof(buffer), buffer};
    Overlapped receive;
    const uint32_t started = ReceiveOverlapped(c.socket, &piece, 1, 0, &receive);
    EXPECT_TRUE(started == 0 || started == WSA_IO_PENDING) << started;
    const Packet packet = Next(c.port);
    EXPECT_EQ(packet.overlapped, &receive);
    EXPECT_EQ(packet.key, 42u);
    // The packet's byte count says how much of the buffer was filled.
    EXPECT_EQ(std::string(buffer, packet.bytes), "abc");
    // No second packet follows the one for this receive.
    EXPECT_EQ(Next(c.port, 20).error, WAIT_TIMEOUT_ERROR);

    // Nothing there: pending; a second receive meanwhile is refused; closing aborts the first one.
    EXPECT_EQ(ReceiveOverlapped(c.socket, &piece, 1, 0, &receive), WSA_IO_PENDING);
    Overlapped other;
    // Refused at once with WSAEALREADY, and it queues no packet, as the timeout below shows.
    EXPECT_EQ(ReceiveOverlapped(c.socket, &piece, 1, 0, &other), WSAEALREADY);
    EXPECT_EQ(Next(c.port, 20).error, WAIT_TIMEOUT_ERROR);
    // Closing ends the pending receive with one ERROR_OPERATION_ABORTED packet carrying its
    // overlapped pointer.
    EXPECT_EQ(CloseSocket(c.socket), 0u);
    const Packet aborted = Next(c.port);
    EXPECT_EQ(aborted.error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(aborted.overlapped, &receive);
    EXPECT_EQ(Next(c.port, 20).error, WAIT_TIMEOUT_ERROR);

    // The closed handle stays dead, also after new sockets were made.
    SOCKET fresh = INVALID_SOCKET;
    EXPECT_EQ(CreateOverlappedSocket(fresh), 0u);
    // A socket made after the close does not get the closed handle's value.
    EXPECT_NE(fresh, c.socket);
    // The old handle is rejected with WSAENOTSOCK for receiving and closing alike.
    EXPECT_EQ(ReceiveOverlapped(c.socket, &piece, 1, 0, &other), WSAENOTSOCK);
    EXPECT_EQ(CloseSocket(c.socket), WSAENOTSOCK);
    EXPECT_EQ(CloseSocket(fresh), 0u);
}

TEST(CompletionPort, PeerEndAndResetReachThePendingReceive)
{
    // Runs once with an orderly close of the peer and once with a reset.
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly end");
        PortConnection c;
        char buffer[4];
        SocketBuffer piece{sizeof(buffer), buffer};
        Overlapped receive;
        EXPECT_EQ(ReceiveOverlapped(c.socket, &piece, 1, 0, &receive), WSA_IO_PENDING);
        LoopbackListener::Close(c.peer, reset);
        // Marked closed so the destructor does not close the peer a second time.
        c.peer = -1;
        const Packet packet = Next(c.port);
        EXPECT_EQ(packet.overlapped, &receive);
        EXPECT_EQ(packet.bytes, 0u);
        // Both ways complete the receive with zero bytes; only a reset carries WSAECONNRESET.
        EXPECT_EQ(packet.error, reset ? WSAECONNRESET : 0u);
    }
}

} // namespace
