/*
 * Maps a Windows or Winsock error code onto the program's result codes: lost connections,
 * cancellation, bad arguments, bad socket state and refusal each get their own result, and any
 * code not listed becomes VEXARESULT_SYSTEM_ERROR.
 */
#include "net/SocketError.h"

#include "platform/SocketErrors.h"

VEXARESULT MapSocketError(uint32_t error)
{
    switch (error) {
    case OS::ERROR_SUCCESS:
        return VEXARESULT_OK;
    case OS::ERROR_NETNAME_DELETED:
    case OS::WSAENETDOWN:
    case OS::WSAENETUNREACH:
    case OS::WSAECONNRESET:
    case OS::WSAETIMEDOUT:
    case OS::WSAEHOSTUNREACH:
        return VEXARESULT_CONNECTION_LOST;
    case OS::ERROR_OPERATION_ABORTED:
        return VEXARESULT_ABORTED;
    case OS::WSAEFAULT:
    case OS::WSAEAFNOSUPPORT:
    case OS::WSAEADDRNOTAVAIL:
        return VEXARESULT_INVALID_ARGUMENT;
    case OS::WSAEINVAL:
    case OS::WSAEALREADY:
    case OS::WSAENOTSOCK:
    case OS::WSANOTINITIALISED:
        return VEXARESULT_INVALID_STATE;
    case OS::WSAECONNREFUSED:
        return VEXARESULT_CONNECTION_REFUSED;
    default:
        return VEXARESULT_SYSTEM_ERROR;
    }
}
