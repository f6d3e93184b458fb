/*
 * Drives an overlapped TCP socket through the completion-port worker. Userland threads call Bind,
 * Listen and the Start methods, which tag an IOOperation with its kind and post it to the manager;
 * the worker hands it to OnCompletion, which dispatches on the kind to a Response method. That
 * method either issues the next overlapped call and leaves the operation pending, or records the
 * result so that OnCompletion signals it. The extension functions are looked up once per process
 * and shared by every socket, and Begin/EndUserlandOperation keep each class of operation on one
 * userland thread at a time.
 */
#include "net/TCPSocket.h"

#include "kernel/Assert.h"
#include "net/CPSocketManager.h"
#include "net/CPWorkerThread.h"
#include "net/IOOperation.h"
#include "net/SocketError.h"
#include "platform/ThreadId.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// Value in m_currentUserlandThread for a class that no userland thread is using.
constexpr uint32_t NO_THREAD = 0xFFFFFFFF;

// The extension functions, looked up once per process through the first socket made.
struct SocketExtensions
{
    // Set under the mutex before the lookups run, so the lookups happen once even when the first
    // sockets are created on several threads.
    std::atomic<bool> loaded{false};
    std::mutex mutex;
    OS::ConnectExFunction connectEx = nullptr;
    OS::AcceptExFunction acceptEx = nullptr;
    OS::GetAcceptExSockaddrsFunction getAcceptExSockaddrs = nullptr;
    OS::DisconnectExFunction disconnectEx = nullptr;
    OS::TransmitFileFunction transmitFile = nullptr;
    // Each error starts as WSANOTINITIALISED and is replaced by its lookup's result; when a
    // function is null, the call that needs it fails with this stored error.
    uint32_t connectExError = OS::WSANOTINITIALISED;
    uint32_t acceptExError = OS::WSANOTINITIALISED;
    uint32_t getAcceptExSockaddrsError = OS::WSANOTINITIALISED;
    uint32_t disconnectExError = OS::WSANOTINITIALISED;
    uint32_t transmitFileError = OS::WSANOTINITIALISED;
};

// Process-wide; written only inside LoadSocketExtensions.
SocketExtensions g_extensions;

template <typename Function>
void LoadExtension(OS::SOCKET socket, OS::SocketExtension extension, Function* func, uint32_t& error)
{
    void* found = nullptr;
    error = OS::GetSocketExtension(socket, extension, &found);
    // The previous pointer is kept to assert that a second lookup never yields a different
    // function.
    const Function wasFuncHackTest = *func;
    *func = reinterpret_cast<Function>(found);
    VexaUtil::Assert(wasFuncHackTest == nullptr || wasFuncHackTest == *func,
                     "wasFuncHackTest == NULL || wasFuncHackTest == *func");
}

} // namespace

void LoadSocketExtensions(OS::SOCKET socket)
{
    std::lock_guard<std::mutex> lock(g_extensions.mutex);
    if (g_extensions.loaded.load())
        return;
    g_extensions.loaded.store(true);
    LoadExtension(socket, OS::SocketExtension::ConnectEx, &g_extensions.connectEx,
                  g_extensions.connectExError);
    LoadExtension(socket, OS::SocketExtension::AcceptEx, &g_extensions.acceptEx, g_extensions.acceptExError);
    LoadExtension(socket, OS::SocketExtension::GetAcceptExSockaddrs, &g_extensions.getAcceptExSockaddrs,
                  g_extensions.getAcceptExSockaddrsError);
    LoadExtension(socket, OS::SocketExtension::DisconnectEx, &g_extensions.disconnectEx,
                  g_extensions.disconnectExError);
    LoadExtension(socket, OS::SocketExtension::TransmitFile, &g_extensions.transmitFile,
                  g_extensions.transmitFileError);
}

TCPSocket::~TCPSocket()
{
    // Closing on destruction hard-resets any connection that is still open.
    Close();
}

bool TCPSocket::Create(CPSocketManager& manager)
{
    // A TCPSocket holds one handle at a time; Create on an open socket is an invariant failure.
    VexaUtil::Assert(OS::INVALID_SOCKET == m_socket.load(), "INVALID_SOCKET == m_socket");
    OS::SOCKET socket = OS::INVALID_SOCKET;
    if (OS::CreateOverlappedSocket(socket) != 0)
        return false;
    m_socket.store(socket);
    manager.Register(*this);
    // Only the first socket's call performs the lookups; later calls return at once.
    LoadSocketExtensions(socket);
    return true;
}

void TCPSocket::Close()
{
    // exchange hands the handle to exactly one caller, so a second Close, or the destructor after
    // Close, finds INVALID_SOCKET and does nothing.
    const OS::SOCKET socket = m_socket.exchange(OS::INVALID_SOCKET);
    if (socket == OS::INVALID_SOCKET)
        return;
    // Lingering with a timeout of 0 makes closing reset the connection and drop unsent data
    // instead of a graceful shutdown.
    OS::SetLinger(socket, true, 0);
    OS::CloseSocket(socket);
}

VEXARESULT TCPSocket::Bind(const IPv4Address& address, BindOption option)
{
    // Bind and Listen count as receive-class userland operations, so they must run on the thread
    // that owns that class.
    BeginUserlandOperation(USERLAND_OPERATION_CLASS_RECEIVE);
    const OS::SOCKET socket = m_socket.load();
    uint32_t error = 0;
    // Each of these two options sets its socket option before binding; any other option binds as
    // is. A failing option skips the bind and its error is returned.
    if (option == BIND_EXCLUSIVE_ADDRESS)
        error = OS::SetExclusiveAddressUse(socket, true);
    else if (option == BIND_REUSE_ADDRESS)
        error = OS::SetReuseAddress(socket, true);
    if (error == 0) {
        OS::SocketAddressIn socketAddress;
        address.ToSockAddr(socketAddress);
        error = OS::BindSocket(socket, socketAddress);
        // The bound address is read back so that a requested port of 0 becomes the port the system
        // picked.
        if (error == 0 && OS::GetSocketName(socket, socketAddress) == 0)
            m_localAddress.FromSockAddr(socketAddress);
    }
    EndUserlandOperation(USERLAND_OPERATION_CLASS_RECEIVE);
    return MapSocketError(error);
}

VEXARESULT TCPSocket::Listen(int backlog)
{
    BeginUserlandOperation(USERLAND_OPERATION_CLASS_RECEIVE);
    const uint32_t error = OS::ListenSocket(m_socket.load(), backlog);
    EndUserlandOperation(USERLAND_OPERATION_CLASS_RECEIVE);
    return MapSocketError(error);
}

void TCPSocket::BeginUserlandOperation(UserlandOperationClass userlandOperationClass)
{
    VexaUtil::Assert(userlandOperationClass != USERLAND_OPERATION_CLASS_MAX,
                     "userlandOperationClass != USERLAND_OPERATION_CLASS_MAX");
    VexaUtil::Assert(IsInUserlandThread(), "IsInUserlandThread()");
    const uint32_t myThreadID = OS::GetCurrentThreadId();
    // exchange records this thread and returns the previous owner: another thread already inside
    // an operation of the same class is an invariant failure, while the same thread may nest.
    const uint32_t wasThreadID = m_currentUserlandThread[userlandOperationClass].exchange(myThreadID);
    VexaUtil::Assert(wasThreadID == NO_THREAD || wasThreadID == myThreadID,
                     "wasThreadID == -1 || wasThreadID == myThreadID");
    // Example: Begin, Begin, End leaves the count at 1 and the owner set; the second End clears
    // the owner.
    ++m_userlandOperationCount[userlandOperationClass];
}

void TCPSocket::EndUserlandOperation(UserlandOperationClass userlandOperationClass)
{
    VexaUtil::Assert(userlandOperationClass < USERLAND_OPERATION_CLASS_MAX,
                     "userlandOperationClass != USERLAND_OPERATION_CLASS_MAX");
    VexaUtil::Assert(m_currentUserlandThread[userlandOperationClass].load() == OS::GetCurrentThreadId(),
                     "m_currentUserlandThread[userlandOperationClass] == ::GetCurrentThreadId()");
    const int32_t count = --m_userlandOperationCount[userlandOperationClass];
    VexaUtil::Assert(count >= 0, "count >= 0");
    if (count == 0)
        m_currentUserlandThread[userlandOperationClass].store(NO_THREAD);
}

bool TCPSocket::IsUserlandSocketOperationInProgress() const
{
    // True while any class has an owning thread.
    for (const auto& thread : m_currentUserlandThread) {
        if (thread.load() != NO_THREAD)
            return true;
    }
    return false;
}

void TCPSocket::StartConnect(const IPv4Address& address, IOOperation& operation)
{
    BeginUserlandOperation(USERLAND_OPERATION_CLASS_RECEIVE);
    // Kept on the socket because ConnectEx is issued later, on the worker, from m_remoteAddress.
    m_remoteAddress = address;
    operation.m_handler = this;
    operation.m_operation = IOOperation::IO_TCP_StartConnect;
    // Only posted here; the worker calls ConnectEx in ConnectResponse when it sees
    // IO_TCP_StartConnect with error 0.
    GetManager()->Post(this, 0, &operation);
    EndUserlandOperation(USERLAND_OPERATION_CLASS_RECEIVE);
}

void TCPSocket::StartRead(IOOperation& operation)
{
    BeginUserlandOperation(USERLAND_OPERATION_CLASS_RECEIVE);
    operation.m_handler = this;
    operation.m_operation = IOOperation::IO_TCP_StartRead;
    // Cleared so that the first pass of RecvResponse adds nothing to done.
    operation.m_transferred = 0;
    GetManager()->Post(this, 0, &operation);
    EndUserlandOperation(USERLAND_OPERATION_CLASS_RECEIVE);
}

void TCPSocket::StartWrite(IOOperation& operation)
{
    BeginUserlandOperation(USERLAND_OPERATION_CLASS_SEND);
    operation.m_handler = this;
    operation.m_operation = IOOperation::IO_TCP_StartWrite;
    operation.m_transferred = 0;
    GetManager()->Post(this, 0, &operation);
    EndUserlandOperation(USERLAND_OPERATION_CLASS_SEND);
}

void TCPSocket::StartAccept(TCPSocket& listening, IOOperation& operation)
{
    BeginUserlandOperation(USERLAND_OPERATION_CLASS_RECEIVE);
    // The listening handle is kept for AcceptEx and for updating the accept context; the post goes
    // through the listening socket while m_handler names this socket.
    m_listeningSocket = listening.GetHandle();
    operation.m_operation = IOOperation::IO_TCP_StartAccept;
    operation.m_handler = this;
    GetManager()->Post(&listening, 0, &operation);
    EndUserlandOperation(USERLAND_OPERATION_CLASS_RECEIVE);
}

void TCPSocket::StartDisconnect(IOOperation& operation)
{
    // Not tracked as a userland operation; OnCompletion's assertion accepts the disconnect kinds
    // without one in progress.
    operation.m_handler = this;
    operation.m_operation = IOOperation::IO_TCP_StartDisconnect;
    GetManager()->Post(this, 0, &operation);
}

bool TCPSocket::OnCompletion(IOOperation& operation, uint32_t error)
{
    // Runs only on the worker; each Response method asserts the same.
    VexaUtil::Assert(IsInIOCPThread(), "IsInIOCPThread()");
    VexaUtil::Assert(
        operation.m_operation == IOOperation::IO_TCP_StartDisconnect ||
            operation.m_operation == IOOperation::IO_TCP_Disconnect || IsUserlandSocketOperationInProgress(),
        "operation.m_operation == IOOperation::IO_TCP_StartDisconnect || operation.m_operation == "
        "IOOperation::IO_TCP_Disconnect || IsUserlandSocketOperationInProgress()");
    VexaUtil::Assert(IOOperation::IO_TCP_Invalid != operation.m_operation,
                     "IOOperation::IO_TCP_Invalid != operation.m_operation");
    VexaUtil::Assert(nullptr != GetManager(), "NULL != GetManager()");
    // false means a Response method issued a new overlapped call and the same operation will come
    // back through the port; true means it is finished and signalled here.
    bool finished = false;
    switch (operation.m_operation) {
    case IOOperation::IO_TCP_StartConnect:
    case IOOperation::IO_TCP_Connect:
        finished = ConnectResponse(operation, error);
        break;
    case IOOperation::IO_TCP_StartAccept:
    case IOOperation::IO_TCP_Accept:
        finished = AcceptResponse(operation, error);
        break;
    case IOOperation::IO_TCP_Read:
    case IOOperation::IO_TCP_StartRead:
        finished = RecvResponse(operation, error);
        break;
    case IOOperation::IO_TCP_Write:
    case IOOperation::IO_TCP_StartWrite:
        finished = SendResponse(operation, error);
        break;
    case IOOperation::IO_TCP_StartDisconnect:
    case IOOperation::IO_TCP_Disconnect:
        finished = DisconnectResponse(operation, error);
        break;
    default:
        break;
    }
    if (finished)
        operation.Signal(this);
    return finished;
}

bool TCPSocket::Issued(IOOperation& operation, uint32_t result, uint32_t& error)
{
    // Both 0 and WSA_IO_PENDING count as issued, and the operation stays pending.
    if (result == 0 || result == OS::WSA_IO_PENDING)
        return true;
    // Any other result failed at once: no completion follows, so the state becomes FAILEDPOST and
    // the caller finishes the operation with this error.
    operation.SetState(IOOperation::STATE_FAILEDPOST);
    error = result;
    return false;
}

bool TCPSocket::Fail(IOOperation& operation, uint32_t error)
{
    // Always true, so a Response method can end with return Fail(...) to finish the operation;
    // error 0 records VEXARESULT_OK.
    operation.m_error = MapSocketError(error);
    operation.m_systemError = error;
    return true;
}

bool TCPSocket::IssueRest(IOOperation& operation, bool receive, uint32_t& error)
{
    operation.m_operation = receive ? IOOperation::IO_TCP_Read : IOOperation::IO_TCP_Write;
    operation.m_transferred = 0;
    // Example: wanted 1000 and done 300 after a short transfer: the call covers buffer + 300 for
    // 700 bytes.
    operation.m_wsabuf.buf = operation.m_buffer + operation.m_done;
    operation.m_wsabuf.len = operation.m_wanted - operation.m_done;
    operation.SetState(IOOperation::STATE_POSTED);
    const OS::SOCKET socket = m_socket.load();
    const uint32_t result = receive ? OS::ReceiveOverlapped(socket, &operation.m_wsabuf, 1, 0, &operation)
                                    : OS::SendOverlapped(socket, &operation.m_wsabuf, 1, 0, &operation);
    // Any result but WSAENOBUFS goes through Issued; true then means waiting for the completion.
    if (result != OS::WSAENOBUFS)
        return Issued(operation, result, error);
    // The system is short of buffers for a moment: start over from the queue, without a limit.
    operation.SetState(IOOperation::STATE_CAUGHT);
    // Back to CAUGHT so that the repost's move to POSTED is allowed; with the Start kind and 0
    // transferred the worker reaches IssueRest again with done unchanged.
    operation.m_operation = receive ? IOOperation::IO_TCP_StartRead : IOOperation::IO_TCP_StartWrite;
    operation.m_transferred = 0;
    std::printf("%s\n",
                receive ? "TCPSocket::RecvResponse> WSAENOBUFS!" : "TCPSocket::SendResponse> WSAENOBUFS!");
    std::fflush(stdout);
    // Lets other threads run before the operation is queued again.
    std::this_thread::yield();
    GetManager()->Post(this, 0, &operation);
    // true here, like a successful Issued, tells the Response method to return false and leave the
    // operation pending.
    return true;
}

bool TCPSocket::ConnectResponse(IOOperation& operation, uint32_t error)
{
    VexaUtil::Assert(IsInIOCPThread(), "IsInIOCPThread()");
    if (error == 0) {
        // An error already recorded on the operation finishes it unchanged.
        if (operation.m_error != VEXARESULT_OK)
            return true;
        const OS::SOCKET socket = m_socket.load();
        if (operation.m_operation == IOOperation::IO_TCP_StartConnect) {
            OS::SocketAddressIn address;
            m_remoteAddress.ToSockAddr(address);
            operation.m_operation = IOOperation::IO_TCP_Connect;
            operation.SetState(IOOperation::STATE_POSTED);
            // Without ConnectEx the stored lookup error is the call's result, so the connect fails
            // through Issued.
            const uint32_t result = g_extensions.connectEx != nullptr
                                        ? g_extensions.connectEx(socket, &address, sizeof(address), nullptr,
                                                                 0, nullptr, &operation)
                                        : g_extensions.connectExError;
            // Issued: wait for the completion, which comes back as IO_TCP_Connect.
            if (Issued(operation, result, error))
                return false;
        } else {
            OS::SocketAddressIn address;
            if (OS::GetSocketName(socket, address) == 0)
                m_localAddress.FromSockAddr(address);
            // After ConnectEx completes, the socket's connect context is updated so that ordinary
            // socket calls work on it; that call's error becomes the result.
            error = OS::UpdateConnectContext(socket);
        }
    }
    // Reached on success as well: with error 0 Fail records VEXARESULT_OK.
    return Fail(operation, error);
}

bool TCPSocket::RecvResponse(IOOperation& operation, uint32_t error)
{
    VexaUtil::Assert(IsInIOCPThread(), "IsInIOCPThread()");
    VexaUtil::Assert(VEXARESULT_OK == operation.m_error || OS::ERROR_SUCCESS == error,
                     "VEXARESULT_OK == operation.m_error || ERROR_SUCCESS == error");
    // The latest completion's count is added first; for a Start kind it was cleared, so done stays
    // as it was.
    operation.m_done += operation.m_transferred;
    // Example: wanted 512 with completions of 200 and 312 gives done 200, then 512, and the read
    // finishes; a read whose done already equals wanted finishes on its first pass with no
    // WSARecv.
    if (operation.m_done == operation.m_wanted)
        return true;
    // With partial reads allowed, any received data finishes the read with VEXARESULT_PARTIAL,
    // ahead of the error checks below.
    if (operation.m_done > 0 && m_allowPartialReads.load() != 0) {
        operation.m_error = VEXARESULT_PARTIAL;
        return true;
    }
    if (operation.m_error != VEXARESULT_OK)
        return true;
    if (error == 0) {
        // A completed WSARecv of 0 bytes means the peer closed the connection, reported as
        // VEXARESULT_ABORTED; IO_TCP_Read is required because a Start kind also has 0 transferred.
        if (operation.m_transferred == 0 && operation.m_operation == IOOperation::IO_TCP_Read) {
            operation.m_error = VEXARESULT_ABORTED;
            return true;
        }
        if (IssueRest(operation, true, error))
            return false;
    }
    return Fail(operation, error);
}

bool TCPSocket::SendResponse(IOOperation& operation, uint32_t error)
{
    VexaUtil::Assert(IsInIOCPThread(), "IsInIOCPThread()");
    VexaUtil::Assert(VEXARESULT_OK == operation.m_error || OS::ERROR_SUCCESS == error,
                     "VEXARESULT_OK == operation.m_error || ERROR_SUCCESS == error");
    operation.m_done += operation.m_transferred;
    // Writes have no partial mode: they go on until every wanted byte is sent or an error is
    // recorded.
    if (operation.m_done == operation.m_wanted || operation.m_error != VEXARESULT_OK)
        return true;
    if (error == 0) {
        if (IssueRest(operation, false, error))
            return false;
    }
    return Fail(operation, error);
}

bool TCPSocket::DisconnectResponse(IOOperation& operation, uint32_t error)
{
    VexaUtil::Assert(IsInIOCPThread(), "IsInIOCPThread()");
    if (operation.m_error != VEXARESULT_OK)
        return true;
    // Only the first pass, from IO_TCP_StartDisconnect, issues the call; the completion of
    // IO_TCP_Disconnect falls through to Fail with its error.
    if (operation.m_operation != IOOperation::IO_TCP_Disconnect && error == 0) {
        operation.m_operation = IOOperation::IO_TCP_Disconnect;
        operation.SetState(IOOperation::STATE_POSTED);
        const OS::SOCKET socket = m_socket.load();
        uint32_t result = g_extensions.disconnectExError;
        // DisconnectEx comes first and TransmitFile with TF_DISCONNECT second; both ask to keep
        // the socket reusable. With neither, the stored DisconnectEx lookup error fails the call.
        if (g_extensions.disconnectEx != nullptr)
            result = g_extensions.disconnectEx(socket, &operation, OS::TF_REUSE_SOCKET, 0);
        else if (g_extensions.transmitFile != nullptr)
            result = g_extensions.transmitFile(socket, nullptr, 0, 0, &operation, nullptr,
                                               OS::TF_DISCONNECT | OS::TF_REUSE_SOCKET);
        if (Issued(operation, result, error))
            return false;
    }
    return Fail(operation, error);
}

bool TCPSocket::AcceptResponse(IOOperation& operation, uint32_t error)
{
    VexaUtil::Assert(IsInIOCPThread(), "IsInIOCPThread()");
    // Starts true; only an AcceptEx that was issued clears it.
    bool finished = true;
    if (operation.m_error == VEXARESULT_OK) {
        if (error == 0) {
            const OS::SOCKET socket = m_socket.load();
            if (operation.m_operation == IOOperation::IO_TCP_StartAccept) {
                operation.m_operation = IOOperation::IO_TCP_Accept;
                operation.SetState(IOOperation::STATE_POSTED);
                const uint32_t result =
                    g_extensions.acceptEx != nullptr
                        ? g_extensions.acceptEx(m_listeningSocket, socket, m_acceptAddresses, 0, 32, 32,
                                                nullptr, &operation)
                        : g_extensions.acceptExError;
                finished = !Issued(operation, result, error);
            } else {
                uint32_t seconds = 0;
                // When the connect-time query fails or GetAcceptExSockaddrs is missing, the
                // addresses and the accept context stay as they were, and the accept still
                // finishes with error 0.
                if (OS::GetConnectTime(socket, seconds) == 0 &&
                    g_extensions.getAcceptExSockaddrs != nullptr) {
                    OS::SocketAddressIn* local = nullptr;
                    OS::SocketAddressIn* remote = nullptr;
                    int localSize = 0;
                    int remoteSize = 0;
                    g_extensions.getAcceptExSockaddrs(m_acceptAddresses, 0, 32, 32, &local, &localSize,
                                                      &remote, &remoteSize);
                    m_localAddress.FromSockAddr(*local);
                    m_remoteAddress.FromSockAddr(*remote);
                    // Updating the accept context gives the accepted socket the listening socket's
                    // properties, so ordinary socket calls work on it.
                    OS::UpdateAcceptContext(socket, m_listeningSocket);
                }
            }
        }
        // Fail's return value is not needed: finished already holds the answer.
        if (finished)
            Fail(operation, error);
    }
    // The listening handle is kept while AcceptEx is pending and dropped once the accept ends,
    // whatever its outcome.
    if (finished)
        m_listeningSocket = OS::INVALID_SOCKET;
    return finished;
}
