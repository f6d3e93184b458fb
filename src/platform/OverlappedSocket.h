// Overlapped TCP sockets over IPv4 (the stand-in for WSASocket with WSA_FLAG_OVERLAPPED, bind, listen,
// getsockname, setsockopt, closesocket, WSARecv, WSASend and the extension functions ConnectEx,
// AcceptEx, GetAcceptExSockaddrs, DisconnectEx and TransmitFile).
//
// A SOCKET is a handle of the stand-in, not a file descriptor; a closed handle is never handed out
// again, so a call on it keeps failing with WSAENOTSOCK even after new sockets were made.
//
// Every function returns a Winsock error code (SocketErrors.h), 0 for success. The overlapped calls
// (ReceiveOverlapped, SendOverlapped and the extension functions) need a socket associated with a
// completion port; they return 0 or WSA_IO_PENDING when one packet will arrive at the port for their
// Overlapped structure (CompletionPort.h), any other code when they failed at once and no packet will
// come. At most one receive, one send and one connect, accept or disconnect may be pending on a
// socket at a time (WSAEALREADY otherwise). Sends never raise SIGPIPE.
//
// All functions may be called from any thread; CloseSocket may be called while another thread waits
// for a pending operation of the socket, which then completes with ERROR_OPERATION_ABORTED.
#pragma once

#include "platform/CompletionPort.h"
#include "platform/SocketErrors.h"

#include <arpa/inet.h> // htons, htonl, ntohs, ntohl

#include <cstdint>

namespace OS {

using SOCKET = uintptr_t;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);

inline constexpr uint16_t AF_INET_FAMILY = 2;

// The 16-byte IPv4 socket address: family, then port and address in network byte order.
struct SocketAddressIn
{
    uint16_t family = 0;
    uint16_t port = 0;
    uint32_t address = 0;
    uint8_t zero[8] = {};
};
static_assert(sizeof(SocketAddressIn) == 16, "a socket address has 16 bytes");

// One piece of a send or receive (WSABUF).
struct SocketBuffer
{
    uint32_t len = 0;
    char* buf = nullptr;
};

// A new overlapped IPv4 stream socket, not yet associated with a port.
uint32_t CreateOverlappedSocket(SOCKET& socket);
// Associates the socket with the port: its completions are queued there with `key`.
uint32_t AssociateSocket(PortHandle port, SOCKET socket, uintptr_t key);
// closesocket. Pending operations complete with ERROR_OPERATION_ABORTED. With an abortive linger set
// (SetLinger(true, 0)) the peer sees a reset; otherwise a connected peer sees an orderly end.
uint32_t CloseSocket(SOCKET socket);

// SO_LINGER.
uint32_t SetLinger(SOCKET socket, bool on, uint16_t seconds);
// SO_REUSEADDR.
uint32_t SetReuseAddress(SOCKET socket, bool on);
// SO_EXCLUSIVEADDRUSE: no other socket may bind the same address while this one has it, which is
// what a Linux socket without SO_REUSEADDR gets anyway; accepted and remembered.
uint32_t SetExclusiveAddressUse(SOCKET socket, bool on);

uint32_t BindSocket(SOCKET socket, const SocketAddressIn& address);
uint32_t ListenSocket(SOCKET socket, int backlog);
uint32_t GetSocketName(SOCKET socket, SocketAddressIn& address);
uint32_t GetPeerName(SOCKET socket, SocketAddressIn& address);

// SO_UPDATE_CONNECT_CONTEXT: after a connect, the socket behaves as a connected one (nothing further
// to do here; fails on a socket that is not connected).
uint32_t UpdateConnectContext(SOCKET socket);
// SO_UPDATE_ACCEPT_CONTEXT with the listening socket (fails on a socket that is not connected).
uint32_t UpdateAcceptContext(SOCKET accepted, SOCKET listening);
// SO_CONNECT_TIME: seconds since the socket was connected; 0xFFFFFFFF when it is not.
uint32_t GetConnectTime(SOCKET socket, uint32_t& seconds);

// WSARecv: receives into the buffers. A packet of 0 bytes means the peer closed its side.
uint32_t ReceiveOverlapped(SOCKET socket, SocketBuffer* buffers, uint32_t bufferCount, uint32_t flags,
                           Overlapped* overlapped);
// WSASend: sends from the buffers; the packet tells how many bytes went (possibly fewer).
uint32_t SendOverlapped(SOCKET socket, SocketBuffer* buffers, uint32_t bufferCount, uint32_t flags,
                        Overlapped* overlapped);

// The extension functions, found through GetSocketExtension.
inline constexpr uint32_t TF_DISCONNECT = 0x01;
inline constexpr uint32_t TF_REUSE_SOCKET = 0x02;

// ConnectEx: connects a bound socket; the packet's error is the connection's outcome.
using ConnectExFunction = uint32_t (*)(SOCKET socket, const SocketAddressIn* name, int nameLength,
                                       const void* sendBuffer, uint32_t sendLength, uint32_t* bytesSent,
                                       Overlapped* overlapped);
// AcceptEx: waits for a connection on `listening` and makes `accepting` (a fresh socket of
// CreateOverlappedSocket) that connection. Receiving data with the accept is not supported
// (receiveLength must be 0); the local and remote addresses are written into `output`, each in a slot
// of localLength and remoteLength bytes (at least 32 each).
using AcceptExFunction = uint32_t (*)(SOCKET listening, SOCKET accepting, void* output,
                                      uint32_t receiveLength, uint32_t localLength, uint32_t remoteLength,
                                      uint32_t* bytesReceived, Overlapped* overlapped);
// GetAcceptExSockaddrs: points into an AcceptEx output area at the two addresses.
using GetAcceptExSockaddrsFunction = void (*)(void* output, uint32_t receiveLength, uint32_t localLength,
                                              uint32_t remoteLength, SocketAddressIn** local, int* localSize,
                                              SocketAddressIn** remote, int* remoteSize);
// DisconnectEx: ends the connection gracefully (our side sends its end; data still on the way in is
// not waited for).
using DisconnectExFunction = uint32_t (*)(SOCKET socket, Overlapped* overlapped, uint32_t flags,
                                          uint32_t reserved);
// TransmitFile: only without a file and without buffers, with TF_DISCONNECT: as DisconnectEx.
using TransmitFileFunction = uint32_t (*)(SOCKET socket, void* file, uint32_t bytesToWrite,
                                          uint32_t bytesPerSend, Overlapped* overlapped, void* buffers,
                                          uint32_t flags);

enum class SocketExtension { ConnectEx, AcceptEx, GetAcceptExSockaddrs, DisconnectEx, TransmitFile };

// WSAIoctl with SIO_GET_EXTENSION_FUNCTION_POINTER: the function's address for this socket, or an
// error (WSAENOTSOCK for a handle that is not an open socket) and null.
uint32_t GetSocketExtension(SOCKET socket, SocketExtension extension, void** function);

} // namespace OS
