// VexaDataBuffer: the byte-stream interface behind every file, memory block and connection.
//
// A buffer has a 64-bit size and position and is read and written in 32-bit chunks. A read or
// write either moves the whole length and returns VEXARESULT_OK, or returns a nonzero code; after
// a short transfer the position has still advanced by the bytes that did move. A length of 0
// succeeds without touching the device (a file buffer checks its access mode first).
//
// Buffers are not locked: one thread uses a buffer at a time (kinds that say otherwise excepted).
#pragma once

#include "kernel/VexaResult.h"

#include <cstdint>

class VexaDataBuffer
{
public:
    VexaDataBuffer() = default;
    VexaDataBuffer(const VexaDataBuffer&) = delete;
    VexaDataBuffer& operator=(const VexaDataBuffer&) = delete;

    // Releases the device: closes the file, frees owned memory, closes the socket.
    virtual ~VexaDataBuffer();

    // Total number of bytes in the buffer (0 for kinds that cannot know it, such as a connection).
    virtual uint64_t GetSize() const = 0;
    // Grows (new bytes are zero) or truncates the buffer.
    virtual VEXARESULT SetSize(uint64_t size) = 0;
    // Offset of the next read or write.
    virtual uint64_t GetPosition() const = 0;
    virtual VEXARESULT SetPosition(uint64_t position) = 0;
    // Writes length bytes at the position and advances it.
    virtual VEXARESULT WriteData(const void* data, uint32_t length) = 0;
    // Reads exactly length bytes at the position and advances it.
    virtual VEXARESULT ReadData(void* buffer, uint32_t length) = 0;
    // Pushes buffered data to the device.
    virtual void Flush() = 0;
};
