/*
 * Emulates overlapped Winsock sockets on nonblocking Linux descriptors. Each handle is the id of a
 * SocketObject in a global table; ids only grow, so a closed handle never names a new socket. A
 * start function tries its operation at once under the socket's lock and queues a packet on the
 * associated port when it finishes. When it would block, the Overlapped is recorded in the object
 * and Rearm asks the port to watch the descriptor; HandleSocketEvents later retries the recorded
 * operations on readiness and queues their packets. CloseSocket takes the handle out of the table
 * first, then aborts whatever is still recorded.
 */
#include "platform/OverlappedSocket.h"

#include "platform/CompletionPortObjectLinux.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace OS {

namespace {

// One pending receive or send: the Overlapped to complete (null when none is pending) and iovecs
// that point straight into the caller's buffers, so those buffers are read or written later by
// HandleSocketEvents and must stay valid until the packet arrives.
struct PendingTransfer
{
    Overlapped* overlapped = nullptr;
    std::vector<iovec> pieces;
};

// One AcceptEx waiting for a connection: the socket that will take it over and the caller's output
// area, where the remote address goes at output + localLength.
struct PendingAccept
{
    Overlapped* overlapped = nullptr;
    SOCKET accepting = INVALID_SOCKET;
    unsigned char* output = nullptr;
    uint32_t localLength = 0;
    uint32_t remoteLength = 0;
};

// One socket of the stand-in. Every system call on its descriptor is made under its lock, so that a
// close from another thread never meets a call in progress.
struct SocketObject
{
    // Both the SOCKET handle value and the key in g_sockets; it is also the token handed to the
    // port's Arm, which HandleSocketEvents receives back as socketId.
    uint64_t id = 0;
    std::mutex mutex;
    // Set to -1 by CloseSocket; HandleSocketEvents checks it to skip an object closed after it was
    // found.
    int fd = -1;
    // Stays INVALID_PORT_HANDLE until AssociateSocket; every overlapped start refuses with
    // WSAEINVAL while it does.
    PortHandle port = INVALID_PORT_HANDLE;
    uintptr_t key = 0;
    bool registered = false; // fd known to the port's epoll
    bool bound = false;
    bool listening = false;
    bool connected = false;
    // Set each time connected becomes true; read only by GetConnectTime.
    std::chrono::steady_clock::time_point connectedAt;
    PendingTransfer read;
    PendingTransfer write;
    // The Overlapped of the pending ConnectEx, null when none is pending.
    Overlapped* connect = nullptr;
    // AcceptEx calls in order of arrival; only the front one is ever attempted.
    std::deque<PendingAccept> accepts;
};

using SocketPointer = std::shared_ptr<SocketObject>;

// Guards g_sockets and g_nextSocketId only, and is never held while an object's mutex is taken, so
// Find may be called with an object lock held.
std::mutex g_tableMutex;
std::unordered_map<uint64_t, SocketPointer> g_sockets;
// Starts at 1 and only grows, so a handle value is never handed out twice.
uint64_t g_nextSocketId = 1;

// Returns a shared pointer, so the object stays alive for the caller even if CloseSocket erases it
// from the table meanwhile.
SocketPointer Find(SOCKET socket)
{
    std::lock_guard<std::mutex> lock(g_tableMutex);
    const auto found = g_sockets.find(socket);
    return found == g_sockets.end() ? nullptr : found->second;
}

// Reads errno, so it must come right after the failing call, before anything else can change
// errno.
uint32_t LastError()
{
    return WinsockErrorFromErrno(errno);
}

// Queues the packet with the key given at association; callers check beforehand that a port is
// set.
void Complete(SocketObject& object, Overlapped* overlapped, uint32_t bytes, uint32_t error)
{
    object.port->Queue(CompletionPacket{bytes, object.key, overlapped, error});
}

// Watches the descriptor for what the pending operations wait for. Caller holds the lock.
void Rearm(SocketObject& object)
{
    // Watches for whatever is pending: for example a pending receive and a pending ConnectEx give
    // EPOLLIN | EPOLLOUT.
    uint32_t events = 0;
    if (object.read.overlapped != nullptr || !object.accepts.empty())
        events |= EPOLLIN;
    if (object.write.overlapped != nullptr || object.connect != nullptr)
        events |= EPOLLOUT;
    // With nothing pending no Arm call is made at all.
    if (events != 0)
        object.port->Arm(object.fd, object.id, events, object.registered);
}

// An interrupted call is tried again when the descriptor is ready, like one that would block.
bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// One attempt of a pending transfer: false when it would block, otherwise the bytes moved or the
// error. Sends never raise SIGPIPE.
bool Attempt(SocketObject& object, PendingTransfer& transfer, bool receive, uint32_t& bytes, uint32_t& error)
{
    msghdr message{};
    message.msg_iov = transfer.pieces.data();
    message.msg_iovlen = transfer.pieces.size();
    const ssize_t moved = receive ? ::recvmsg(object.fd, &message, MSG_DONTWAIT)
                                  : ::sendmsg(object.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    // Would block: returns false and leaves the transfer for the caller to record and arm.
    if (moved < 0 && WouldBlock(errno))
        return false;
    error = moved < 0 ? LastError() : 0;
    // Success with 0 bytes on a receive is the peer's orderly close (or a receive given no buffer
    // space).
    bytes = moved < 0 ? 0 : static_cast<uint32_t>(moved);
    return true;
}

// Port and address are in network byte order on both sides and are copied unchanged; the first
// assignment clears the padding.
void FillAddress(const sockaddr_in& from, SocketAddressIn& to)
{
    to = SocketAddressIn{};
    to.family = AF_INET_FAMILY;
    to.port = from.sin_port;
    to.address = from.sin_addr.s_addr;
}

// Only the family is translated; port and address pass through in network byte order.
sockaddr_in ToSystem(const SocketAddressIn& address)
{
    sockaddr_in system{};
    system.sin_family = AF_INET;
    system.sin_port = address.port;
    system.sin_addr.s_addr = address.address;
    return system;
}

// Accepts one connection into the first pending accept. True when that accept finished.
bool TryAccept(SocketObject& listening, uint32_t& error)
{
    PendingAccept& accept = listening.accepts.front();
    sockaddr_in remote{};
    socklen_t remoteSize = sizeof(remote);
    const int fd = ::accept4(listening.fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    // A connection reset before it could be accepted is skipped like a would-block, so the accept
    // stays pending.
    if (fd < 0 && (WouldBlock(errno) || errno == ECONNABORTED))
        return false;
    if (fd < 0) {
        error = LastError();
        return true;
    }
    // Looks the accepting socket up in the table while the listening socket's lock is held.
    const SocketPointer target = Find(accept.accepting);
    if (target == nullptr) {
        ::close(fd);
        error = WSAENOTSOCK;
        return true;
    }
    // Takes the accepting socket's lock while still holding the listening socket's.
    std::lock_guard<std::mutex> lock(target->mutex);
    // The fresh descriptor from CreateOverlappedSocket is unwatched and closed, then replaced by
    // the accepted one, so the handle keeps its id, port and key.
    if (target->port != INVALID_PORT_HANDLE)
        target->port->Disarm(target->fd, target->registered);
    ::close(target->fd);
    target->fd = fd;
    target->bound = true;
    target->connected = true;
    target->connectedAt = std::chrono::steady_clock::now();
    sockaddr_in local{};
    socklen_t localSize = sizeof(local);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize);
    SocketAddressIn address;
    FillAddress(local, address);
    // Only 16 bytes per slot are written: local at the start, remote at output + localLength, for
    // example at byte 32 when localLength is 32.
    std::memcpy(accept.output, &address, sizeof(address));
    FillAddress(remote, address);
    std::memcpy(accept.output + accept.localLength, &address, sizeof(address));
    error = 0;
    return true;
}

// SO_ERROR holds the outcome of the nonblocking connect, 0 meaning connected; if getsockopt itself
// fails, its own errno is reported instead.
void FinishConnect(SocketObject& object, uint32_t& error)
{
    int result = 0;
    socklen_t size = sizeof(result);
    if (::getsockopt(object.fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0)
        result = errno;
    error = WinsockErrorFromErrno(result);
    if (error == 0) {
        object.connected = true;
        object.connectedAt = std::chrono::steady_clock::now();
    }
}

// ConnectEx: tries the connect at once and otherwise leaves it to HandleSocketEvents, which
// completes it when the descriptor becomes writable or fails.
uint32_t StartConnectEx(SOCKET socket, const SocketAddressIn* name, int nameLength,
                        const void* /*sendBuffer*/, uint32_t sendLength, uint32_t* /*bytesSent*/,
                        Overlapped* overlapped)
{
    const SocketPointer object = Find(socket);
    if (object == nullptr)
        return WSAENOTSOCK;
    // nameLength must cover at least the 16-byte SocketAddressIn.
    if (name == nullptr || nameLength < static_cast<int>(sizeof(SocketAddressIn)) || overlapped == nullptr)
        return WSAEFAULT;
    if (name->family != AF_INET_FAMILY)
        return WSAEAFNOSUPPORT;
    // Sending data along with the connect is refused; the send buffer is never read.
    if (sendLength != 0)
        return WSAEOPNOTSUPP;
    std::lock_guard<std::mutex> lock(object->mutex);
    // The socket must be associated, bound and not listening, so an unbound socket gets WSAEINVAL.
    if (object->port == INVALID_PORT_HANDLE || !object->bound || object->listening)
        return WSAEINVAL;
    if (object->connected)
        return WSAEISCONN;
    if (object->connect != nullptr)
        return WSAEALREADY;
    const sockaddr_in address = ToSystem(*name);
    // An immediate success still queues its packet and returns 0; a nonblocking connect more often
    // fails with EINPROGRESS.
    if (::connect(object->fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        object->connected = true;
        object->connectedAt = std::chrono::steady_clock::now();
        Complete(*object, overlapped, 0, 0);
        return 0;
    }
    // An interrupted connect goes on in the background, as one in progress does.
    if (errno != EINPROGRESS && errno != EINTR)
        return LastError();
    // Recorded so that CloseSocket can abort it and HandleSocketEvents can finish it.
    object->connect = overlapped;
    Rearm(*object);
    return WSA_IO_PENDING;
}

// AcceptEx: queues the accept and, when no earlier one waits, tries to accept right away.
uint32_t StartAcceptEx(SOCKET listening, SOCKET accepting, void* output, uint32_t receiveLength,
                       uint32_t localLength, uint32_t remoteLength, uint32_t* /*bytesReceived*/,
                       Overlapped* overlapped)
{
    const SocketPointer object = Find(listening);
    if (object == nullptr || Find(accepting) == nullptr)
        return WSAENOTSOCK;
    // Each slot needs at least 32 bytes: 16 for the address plus 16 more.
    if (output == nullptr || overlapped == nullptr || localLength < sizeof(SocketAddressIn) + 16 ||
        remoteLength < sizeof(SocketAddressIn) + 16)
        return WSAEFAULT;
    if (receiveLength != 0)
        return WSAEOPNOTSUPP;
    std::lock_guard<std::mutex> lock(object->mutex);
    if (object->port == INVALID_PORT_HANDLE || !object->listening)
        return WSAEINVAL;
    object->accepts.push_back(
        PendingAccept{overlapped, accepting, static_cast<unsigned char*>(output), localLength, remoteLength});
    // Tried at once only when this is the sole pending accept, so earlier accepts are served first
    // and the order of arrival is kept.
    if (object->accepts.size() == 1) {
        uint32_t error = 0;
        // An immediate failure is popped and returned with no packet queued.
        if (TryAccept(*object, error)) {
            object->accepts.pop_front();
            if (error != 0)
                return error;
            Complete(*object, overlapped, 0, 0);
            return 0;
        }
    }
    // Still waiting: EPOLLIN is watched because accepts is not empty.
    Rearm(*object);
    return WSA_IO_PENDING;
}

// Only pointer arithmetic on the layout TryAccept writes; the lengths are not checked here.
void AcceptExSockaddrs(void* output, uint32_t /*receiveLength*/, uint32_t localLength,
                       uint32_t /*remoteLength*/, SocketAddressIn** local, int* localSize,
                       SocketAddressIn** remote, int* remoteSize)
{
    auto* area = static_cast<unsigned char*>(output);
    *local = reinterpret_cast<SocketAddressIn*>(area);
    *localSize = sizeof(SocketAddressIn);
    *remote = reinterpret_cast<SocketAddressIn*>(area + localLength);
    *remoteSize = sizeof(SocketAddressIn);
}

// DisconnectEx: shuts down the sending side, which sends our end, and queues a 0-byte packet at
// once; the descriptor stays open and flags are not looked at.
uint32_t StartDisconnectEx(SOCKET socket, Overlapped* overlapped, uint32_t /*flags*/, uint32_t /*reserved*/)
{
    const SocketPointer object = Find(socket);
    if (object == nullptr)
        return WSAENOTSOCK;
    if (overlapped == nullptr)
        return WSAEFAULT;
    std::lock_guard<std::mutex> lock(object->mutex);
    if (object->port == INVALID_PORT_HANDLE)
        return WSAEINVAL;
    if (::shutdown(object->fd, SHUT_WR) != 0)
        return LastError();
    Complete(*object, overlapped, 0, 0);
    return 0;
}

// TransmitFile only in its disconnect form: for example file and buffers null with TF_DISCONNECT |
// TF_REUSE_SOCKET behave as DisconnectEx.
uint32_t StartTransmitFile(SOCKET socket, void* file, uint32_t /*bytesToWrite*/, uint32_t /*bytesPerSend*/,
                           Overlapped* overlapped, void* buffers, uint32_t flags)
{
    if (file != nullptr || buffers != nullptr || (flags & TF_DISCONNECT) == 0)
        return WSAEOPNOTSUPP;
    return StartDisconnectEx(socket, overlapped, flags, 0);
}

// Shared by ReceiveOverlapped and SendOverlapped; `receive` chooses the slot, read or write, and
// the system call.
uint32_t StartTransfer(SOCKET socket, SocketBuffer* buffers, uint32_t bufferCount, Overlapped* overlapped,
                       bool receive)
{
    const SocketPointer object = Find(socket);
    if (object == nullptr)
        return WSAENOTSOCK;
    // A null buffer list is accepted only together with a count of 0.
    if ((buffers == nullptr && bufferCount != 0) || overlapped == nullptr)
        return WSAEFAULT;
    std::lock_guard<std::mutex> lock(object->mutex);
    if (object->port == INVALID_PORT_HANDLE)
        return WSAEINVAL;
    if (!object->connected)
        return WSAENOTCONN;
    PendingTransfer& transfer = receive ? object->read : object->write;
    if (transfer.overlapped != nullptr)
        return WSAEALREADY;
    // Rebuilding the pieces is allowed because the check above proved that no transfer of this
    // kind is pending.
    transfer.pieces.clear();
    for (uint32_t i = 0; i < bufferCount; ++i)
        transfer.pieces.push_back(iovec{buffers[i].buf, buffers[i].len});
    uint32_t error = 0;
    uint32_t bytes = 0;
    // Data already available, or room to send, completes at once without waiting for the port.
    if (Attempt(*object, transfer, receive, bytes, error)) {
        // An immediate failure is returned and no packet is queued.
        if (error != 0)
            return error;
        Complete(*object, overlapped, bytes, 0);
        return 0;
    }
    transfer.overlapped = overlapped;
    Rearm(*object);
    return WSA_IO_PENDING;
}

} // namespace

// Handles the epoll events for the socket with id socketId, the id Rearm gave to the port's Arm.
void HandleSocketEvents(uint64_t socketId, uint32_t events)
{
    const SocketPointer object = Find(socketId);
    if (object == nullptr)
        return;
    std::lock_guard<std::mutex> lock(object->mutex);
    // Closed meanwhile: its pending operations were aborted by the close.
    if (object->port == INVALID_PORT_HANDLE || object->fd < 0)
        return;
    // EPOLLERR or EPOLLHUP wakes every pending operation, even one whose own readiness bit is
    // missing, so it can pick up its error.
    const bool failed = (events & (EPOLLERR | EPOLLHUP)) != 0;
    uint32_t error = 0;
    // A pending connect finishes on writability or failure; its packet carries the connect's
    // outcome.
    if (object->connect != nullptr && ((events & EPOLLOUT) != 0 || failed)) {
        FinishConnect(*object, error);
        Complete(*object, object->connect, 0, error);
        object->connect = nullptr;
    }
    // The send is tried before the receive.
    for (const bool receive : {false, true}) {
        PendingTransfer& transfer = receive ? object->read : object->write;
        const uint32_t wanted = receive ? EPOLLIN : EPOLLOUT;
        uint32_t bytes = 0;
        // An Attempt that would block leaves the transfer pending for the Rearm below.
        if (transfer.overlapped != nullptr && ((events & wanted) != 0 || failed) &&
            Attempt(*object, transfer, receive, bytes, error)) {
            Complete(*object, transfer.overlapped, bytes, error);
            transfer.overlapped = nullptr;
        }
    }
    // Several connections may be taken in one event: with two accepts queued and three connections
    // waiting, both accepts complete and the loop ends with the queue empty.
    while (!object->accepts.empty() && ((events & EPOLLIN) != 0 || failed)) {
        if (!TryAccept(*object, error))
            break;
        Complete(*object, object->accepts.front().overlapped, 0, error);
        object->accepts.pop_front();
    }
    // Watches again for what is still pending after this round.
    Rearm(*object);
}

uint32_t CreateOverlappedSocket(SOCKET& socket)
{
    socket = INVALID_SOCKET;
    // Nonblocking, so no system call made under an object's lock can block.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return LastError();
    auto object = std::make_shared<SocketObject>();
    object->fd = fd;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    // The id is taken and the object published under the same table lock.
    object->id = g_nextSocketId++;
    g_sockets.emplace(object->id, object);
    socket = object->id;
    return 0;
}

// Only records the port and key; the descriptor is not watched until an operation pends.
uint32_t AssociateSocket(PortHandle port, SOCKET socket, uintptr_t key)
{
    const SocketPointer object = Find(socket);
    if (object == nullptr)
        return WSAENOTSOCK;
    if (port == INVALID_PORT_HANDLE)
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(object->mutex);
    // A socket can be associated only once; a second association gets ERROR_INVALID_PARAMETER.
    if (object->port != INVALID_PORT_HANDLE)
        return ERROR_INVALID_PARAMETER;
    object->port = port;
    object->key = key;
    return 0;
}

uint32_t CloseSocket(SOCKET socket)
{
    SocketPointer object;
    {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        const auto found = g_sockets.find(socket);
        if (found == g_sockets.end())
            return WSAENOTSOCK;
        object = found->second;
        // Removed from the table first, so every new call with this handle gets WSAENOTSOCK.
        g_sockets.erase(found);
    }
    // Waits for any call on this socket that holds its lock to finish before the descriptor goes
    // away.
    std::lock_guard<std::mutex> lock(object->mutex);
    // Without a port nothing can be pending, because every overlapped start requires one.
    if (object->port != INVALID_PORT_HANDLE) {
        // Unwatched before the aborts, so no further events are taken for this socket.
        object->port->Disarm(object->fd, object->registered);
        // Each pending operation gets one packet with ERROR_OPERATION_ABORTED, and its slot is
        // cleared.
        const auto abort = [&](Overlapped*& overlapped) {
            if (overlapped != nullptr)
                Complete(*object, overlapped, 0, ERROR_OPERATION_ABORTED);
            overlapped = nullptr;
        };
        abort(object->connect);
        abort(object->read.overlapped);
        abort(object->write.overlapped);
        for (PendingAccept& accept : object->accepts)
            abort(accept.overlapped);
        object->accepts.clear();
    }
    ::close(object->fd);
    // Tells HandleSocketEvents, which may have found the object before the erase, that it is
    // closed.
    object->fd = -1;
    return 0;
}

uint32_t SetLinger(SOCKET socket, bool on, uint16_t seconds)
{
    const SocketPointer object = Find(socket);
    if (object == nullptr)
        return WSAENOTSOCK;
    std::lock_guard<std::mutex> lock(object->mutex);
    const linger value{on ? 1 : 0, seconds};
    return ::setsockopt(object->fd, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) == 0 ? 0 : LastError();
}

uint32_t SetReuseAddress(SOCKET socket, bool on)
{
    const SocketPointer object = Find(socket);
    if (object == nullptr)
        return WSAENOTSOCK;
    std::lock_guard<std::mutex> lock(object->mutex);
    const int value = on ? 1 : 0;
    return ::setsockopt(object->fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) == 0 ? 0 : LastError();
}

// Only checks that the handle is open; nothing is set on the descriptor.
uint32_t SetExclusiveAddressUse(SOCKET socket, bool /*on*/)
{
    return Find(socket) == nullptr ? WSAENOTSOCK : 0;
}

uint32_t BindSocket(SOCKET socket, const SocketAddressIn& address)
{
    const SocketPointer object = Find(socket);
    if (object == nullptr)
        return WSAENOTSOCK;
    if (address.family != AF_INET_FAMILY)
        return WSAEAFNOSUPPORT;
    std::lock_guard<std::mutex> lock(object->mutex);
    // A second bind gets WSAEINVAL.
    if (object->bound)
        return WSAEINVAL;
    const sockaddr_in system = ToSystem(address);
    if (::bind(object->fd, reinterpret_cast<const sockaddr*>(&system), sizeof(system)) != 0)
        return LastError();
    object->bound = true;
    return 0;
}

uint32_t ListenSocket(SOCKET socket, int backlog)
{
    const SocketPointer object = Find(socket);
    if (object == nullptr)
        return WSAENOTSOCK;
    std::lock_guard<std::mutex> lock(object->mutex);
    // Listening needs a bound socket that is not connected.
    if (!object->bound || object->connected)
        return WSAEINVAL;
    if (::listen(object->fd, backlog) != 0)
        return LastError();
    object->listening = true;
    return 0;
}

namespace {
// getsockname or getpeername depending on `peer`; the result is converted to a SocketAddressIn.
uint32_t QueryName(SOCKET socket, SocketAddressIn& address, bool peer)
{
    const SocketPointer object = Find(socket);
    if (object == nullptr)
        return WSAENOTSOCK;
    std::lock_guard<std::mutex> lock(object->mutex);
    sockaddr_in system{};
    socklen_t size = sizeof(system);
    const int result = peer ? ::getpeername(object->fd, reinterpret_cast<sockaddr*>(&system), &size)
                            : ::getsockname(object->fd, reinterpret_cast<sockaddr*>(&system), &size);
    if (result != 0)
        return LastError();
    FillAddress(system, address);
    return 0;
}

uint32_t RequireConnected(SOCKET socket)
{
    const SocketPointer object = Find(socket);
    if (object == nullptr)
        return WSAENOTSOCK;
    std::lock_guard<std::mutex> lock(object->mutex);
    return object->connected ? 0 : WSAENOTCONN;
}
} // namespace

uint32_t GetSocketName(SOCKET socket, SocketAddressIn& address)
{
    return QueryName(socket, address, false);
}

uint32_t GetPeerName(SOCKET socket, SocketAddressIn& address)
{
    return QueryName(socket, address, true);
}

uint32_t UpdateConnectContext(SOCKET socket)
{
    return RequireConnected(socket);
}

uint32_t UpdateAcceptContext(SOCKET accepted, SOCKET listening)
{
    if (Find(listening) == nullptr)
        return WSAENOTSOCK;
    return RequireConnected(accepted);
}

// The seconds are truncated; a socket that is not connected still returns 0, with seconds left at
// 0xFFFFFFFF.
uint32_t GetConnectTime(SOCKET socket, uint32_t& seconds)
{
    seconds = 0xFFFFFFFF;
    const SocketPointer object = Find(socket);
    if (object == nullptr)
        return WSAENOTSOCK;
    std::lock_guard<std::mutex> lock(object->mutex);
    if (object->connected)
        seconds = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::steady_clock::now() - object->connectedAt)
                                            .count());
    return 0;
}

// The flags are not used.
uint32_t ReceiveOverlapped(SOCKET socket, SocketBuffer* buffers, uint32_t bufferCount, uint32_t /*flags*/,
                           Overlapped* overlapped)
{
    return StartTransfer(socket, buffers, bufferCount, overlapped, true);
}

uint32_t SendOverlapped(SOCKET socket, SocketBuffer* buffers, uint32_t bufferCount, uint32_t /*flags*/,
                        Overlapped* overlapped)
{
    return StartTransfer(socket, buffers, bufferCount, overlapped, false);
}

// The handle is only checked for being open; every socket gets the same function addresses.
uint32_t GetSocketExtension(SOCKET socket, SocketExtension extension, void** function)
{
    *function = nullptr;
    if (Find(socket) == nullptr)
        return WSAENOTSOCK;
    switch (extension) {
    case SocketExtension::ConnectEx:
        *function = reinterpret_cast<void*>(&StartConnectEx);
        return 0;
    case SocketExtension::AcceptEx:
        *function = reinterpret_cast<void*>(&StartAcceptEx);
        return 0;
    case SocketExtension::GetAcceptExSockaddrs:
        *function = reinterpret_cast<void*>(&AcceptExSockaddrs);
        return 0;
    case SocketExtension::DisconnectEx:
        *function = reinterpret_cast<void*>(&StartDisconnectEx);
        return 0;
    case SocketExtension::TransmitFile:
        *function = reinterpret_cast<void*>(&StartTransmitFile);
        return 0;
    }
    // Reached only for a value outside the enumeration.
    return WSAEINVAL;
}

} // namespace OS
