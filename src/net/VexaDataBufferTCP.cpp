/*
 * Turns an overlapped TCPSocket into a blocking data buffer. Each call checks the buffer's state,
 * then holds the socket's userland operation class for its scope through UserlandOperation. It
 * starts the operation under m_section, releases the lock, waits on a stack IOOperation and
 * returns that operation's m_error. Because the lock covers only the start, Disconnect from
 * another thread can close the socket and end a wait. The constructor acquires a socket manager
 * reference and the destructor releases it.
 */
#include "net/VexaDataBufferTCP.h"

#include "net/CPSocketManager.h"
#include "net/IOOperation.h"
#include "net/TCPSocket.h"

namespace {

// Holds one userland operation class of a socket for a scope.
class UserlandOperation
{
public:
    UserlandOperation(TCPSocket& socket, UserlandOperationClass operationClass)
        : m_socket(socket), m_class(operationClass)
    {
        m_socket.BeginUserlandOperation(m_class);
    }
    // The class is ended in the destructor, so it is released on every return path.
    ~UserlandOperation() { m_socket.EndUserlandOperation(m_class); }
    UserlandOperation(const UserlandOperation&) = delete;
    UserlandOperation& operator=(const UserlandOperation&) = delete;

private:
    TCPSocket& m_socket;
    UserlandOperationClass m_class;
};

} // namespace

VexaDataBufferTCP::VexaDataBufferTCP()
{
    m_socket = new TCPSocket();
    // The manager reference is kept even when Create fails, and the destructor releases it in
    // either case. Without a socket, every operation returns VEXARESULT_INVALID_STATE.
    CPSocketManager* manager = AcquireSocketManager(1);
    if (!m_socket->Create(*manager)) {
        delete m_socket;
        m_socket = nullptr;
    }
}

VexaDataBufferTCP::~VexaDataBufferTCP()
{
    if (m_socket != nullptr) {
        m_socket->Close();
        delete m_socket;
        m_socket = nullptr;
    }
    ReleaseSocketManager();
}

VEXARESULT VexaDataBufferTCP::Connect(const IPv4Address& address)
{
    if (m_socket == nullptr || m_connected.load() || m_listening)
        return VEXARESULT_INVALID_STATE;
    {
        // Binding to address 0 meets StartConnect's requirement that the socket be bound. The
        // receive class is held just for this call, and a second hold below spans the connect's
        // start and wait.
        UserlandOperation receiving(*m_socket, USERLAND_OPERATION_CLASS_RECEIVE);
        m_socket->Bind(IPv4Address(0, 0), TCPSocket::BIND_PLAIN);
    }
    UserlandOperation receiving(*m_socket, USERLAND_OPERATION_CLASS_RECEIVE);
    IOOperation operation;
    m_socket->StartConnect(address, operation);
    operation.Wait();
    m_connected.store(operation.m_error == VEXARESULT_OK);
    return operation.m_error;
}

VEXARESULT VexaDataBufferTCP::Listen(const IPv4Address& address, int backlog)
{
    if (m_socket == nullptr || m_connected.load() || m_listening)
        return VEXARESULT_INVALID_STATE;
    UserlandOperation receiving(*m_socket, USERLAND_OPERATION_CLASS_RECEIVE);
    VEXARESULT result = m_socket->Bind(address, TCPSocket::BIND_REUSE_ADDRESS);
    if (result == VEXARESULT_OK)
        result = m_socket->Listen(backlog);
    m_listening = result == VEXARESULT_OK;
    return result;
}

VEXARESULT VexaDataBufferTCP::Accept(VexaDataBufferTCP& listener)
{
    if (m_socket == nullptr || m_connected.load() || m_listening || listener.m_socket == nullptr ||
        !listener.m_listening)
        return VEXARESULT_INVALID_STATE;
    UserlandOperation receiving(*m_socket, USERLAND_OPERATION_CLASS_RECEIVE);
    IOOperation operation;
    {
        // The listener's lock keeps the listener's abortive Disconnect from closing the listening
        // socket while the accept is being posted. The lock is released before waiting, so that
        // Disconnect can then abort the wait.
        Kiln::ScopedLock lock(listener.m_section);
        m_socket->StartAccept(*listener.m_socket, operation);
    }
    operation.Wait();
    m_connected.store(operation.m_error == VEXARESULT_OK);
    return operation.m_error;
}

VEXARESULT VexaDataBufferTCP::WriteData(const void* data, uint32_t length)
{
    if (m_socket == nullptr)
        return VEXARESULT_INVALID_STATE;
    if (length == 0)
        return VEXARESULT_OK;
    IOOperation operation;
    // The operation only borrows the caller's bytes; ClearBuffer below hands them back.
    operation.SetBuffer(const_cast<void*>(data), length);
    operation.SetWanted(length);
    {
        // Send class: a write may run alongside a read from another thread, but a second
        // concurrent writer ends the process.
        UserlandOperation sending(*m_socket, USERLAND_OPERATION_CLASS_SEND);
        {
            Kiln::ScopedLock lock(m_section);
            m_socket->StartWrite(operation);
        }
        operation.Wait();
    }
    operation.ClearBuffer();
    return operation.m_error;
}

VEXARESULT VexaDataBufferTCP::ReadData(void* buffer, uint32_t length)
{
    if (m_socket == nullptr)
        return VEXARESULT_INVALID_STATE;
    if (length == 0)
        return VEXARESULT_OK;
    IOOperation operation;
    operation.SetBuffer(buffer, length);
    operation.SetWanted(length);
    {
        UserlandOperation receiving(*m_socket, USERLAND_OPERATION_CLASS_RECEIVE);
        {
            Kiln::ScopedLock lock(m_section);
            // The partial-read flag is copied onto the socket under the lock just before the read
            // starts, so it applies to this read.
            m_socket->SetAllowPartialReads(m_allowPartialReads);
            m_socket->StartRead(operation);
        }
        operation.Wait();
    }
    const VEXARESULT result = operation.m_error;
    // Only successful or partial reads advance the position. For example, a partial read of 40 of
    // 100 bytes adds 40.
    if (result == VEXARESULT_OK || result == VEXARESULT_PARTIAL)
        m_received.fetch_add(operation.m_done);
    operation.ClearBuffer();
    return result;
}

VEXARESULT VexaDataBufferTCP::SetSize(uint64_t /*size*/)
{
    return VEXARESULT_NOT_SUPPORTED;
}

VEXARESULT VexaDataBufferTCP::SetPosition(uint64_t /*position*/)
{
    return VEXARESULT_NOT_SUPPORTED;
}

bool VexaDataBufferTCP::IsConnected() const
{
    return m_socket != nullptr && m_connected.load();
}

void VexaDataBufferTCP::Disconnect(bool abortive)
{
    // The flag is cleared first, so IsConnected is false from the moment a disconnect begins, even
    // while a graceful one still waits.
    m_connected.store(false);
    if (m_socket == nullptr)
        return;
    if (abortive) {
        Kiln::ScopedLock lock(m_section);
        m_socket->Close();
        return;
    }
    IOOperation operation;
    {
        Kiln::ScopedLock lock(m_section);
        // The graceful disconnect's outcome is not reported; the method only waits for it to
        // finish.
        m_socket->StartDisconnect(operation);
    }
    operation.Wait();
}

IPv4Address VexaDataBufferTCP::GetLocalAddress() const
{
    return m_socket != nullptr ? m_socket->GetLocalAddress() : IPv4Address();
}

IPv4Address VexaDataBufferTCP::GetRemoteAddress() const
{
    return m_socket != nullptr ? m_socket->GetRemoteAddress() : IPv4Address();
}
