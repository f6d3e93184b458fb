// VexaDataBufferMemoryDynamic: a growable byte array with a position.
//
// Growth through SetSize fills the new bytes with zero; the position never passes the size. Sizes are limited
// to 32 bits; a request beyond that, or memory running out, gives VEXARESULT_FAILED and leaves the buffer as
// it was. Shrinking keeps the memory for reuse.
#pragma once

#include "kernel/VexaDataBuffer.h"

#include <cstdint>

class VexaDataBufferMemoryDynamic : public VexaDataBuffer
{
public:
    VexaDataBufferMemoryDynamic() = default;
    ~VexaDataBufferMemoryDynamic() override;

    uint64_t GetSize() const override { return m_size; }
    // Resizes; a position beyond the new size moves to it.
    VEXARESULT SetSize(uint64_t size) override;
    uint64_t GetPosition() const override { return m_position; }
    // A position beyond the size gives VEXARESULT_END_OF_DATA and moves to the size.
    VEXARESULT SetPosition(uint64_t position) override;
    VEXARESULT WriteData(const void* data, uint32_t length) override;
    // A read past the end copies what there is and gives VEXARESULT_END_OF_DATA.
    VEXARESULT ReadData(void* buffer, uint32_t length) override;
    void Flush() override {}

    // The bytes of the buffer (GetSize() of them); valid until the next call that changes the size.
    uint8_t* GetData() { return m_data; }
    const uint8_t* GetData() const { return m_data; }

    // Grows the buffer by length bytes at its end and returns where they start, for a producer that
    // fills them in place; their content is undefined until written. The position does not move.
    // Null when the size would exceed 32 bits or memory runs out (the buffer is then unchanged).
    uint8_t* AppendUninitialized(uint32_t length);

private:
    bool Reserve(uint64_t capacity);

    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    uint32_t m_position = 0;
};
