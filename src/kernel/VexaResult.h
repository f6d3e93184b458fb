// VEXARESULT: the 32-bit result code shared by the data buffers, the socket layer and the repair
// client. 0 is success; every other value names one kind of failure.
//
// This header is the registry of the codes: the values are part of the protocol with the repair
// server and of what callers test for, so a value is never reused or renumbered, and a new code is
// added here only together with the code that raises it.
#pragma once

#include <cstdint>

using VEXARESULT = int32_t;

// Success.
inline constexpr VEXARESULT VEXARESULT_OK = 0;
// A read or write refused by a file buffer's access mode; SetSize on a static memory buffer.
inline constexpr VEXARESULT VEXARESULT_NOT_PERMITTED = 1;
// A file seek, resize, read or write failed or moved fewer bytes; a file's status could not be read.
inline constexpr VEXARESULT VEXARESULT_IO_ERROR = 2;
// The network is down, unreachable, reset or timed out; a repair download ended early.
inline constexpr VEXARESULT VEXARESULT_CONNECTION_LOST = 3;
// Listing a directory failed.
inline constexpr VEXARESULT VEXARESULT_NOT_FOUND = 4;
// A bad address or argument; an empty or malformed path given to the repair client.
inline constexpr VEXARESULT VEXARESULT_INVALID_ARGUMENT = 5;
// An operation this kind of buffer cannot do (seek or resize of a connection).
inline constexpr VEXARESULT VEXARESULT_NOT_SUPPORTED = 6;
// No file or socket open; object busy; socket not usable.
inline constexpr VEXARESULT VEXARESULT_INVALID_STATE = 7;
// A read or seek past the end of a memory buffer; data that ends early or decodes to a length other
// than the one recorded for it.
inline constexpr VEXARESULT VEXARESULT_END_OF_DATA = 8;
// Out of memory; compression library error; a write past the end of a static memory buffer.
inline constexpr VEXARESULT VEXARESULT_FAILED = 9;
// Wrong magic number or handshake value.
inline constexpr VEXARESULT VEXARESULT_PROTOCOL_MISMATCH = 10;
// Any other operating-system or socket error.
inline constexpr VEXARESULT VEXARESULT_SYSTEM_ERROR = 11;
// The connection was refused.
inline constexpr VEXARESULT VEXARESULT_CONNECTION_REFUSED = 12;
// The operation was aborted, or the peer closed the connection.
inline constexpr VEXARESULT VEXARESULT_ABORTED = 13;
// A receive finished with fewer bytes while partial reads are allowed.
inline constexpr VEXARESULT VEXARESULT_PARTIAL = 14;
