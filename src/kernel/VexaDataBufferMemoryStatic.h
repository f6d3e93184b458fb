// VexaDataBufferMemoryStatic: a fixed block of memory with a position.
//
// The size never changes (SetSize gives VEXARESULT_NOT_PERMITTED). A read past the end copies what
// there is and gives VEXARESULT_END_OF_DATA; a write past the end does the same and gives
// VEXARESULT_FAILED. The block is either the caller's (it must outlive the buffer) or owned, in
// which case it was allocated with std::malloc and is freed with std::free.
#pragma once

#include "kernel/VexaDataBuffer.h"

#include <cstdint>
#include <memory>
#include <string>

class VexaDataBufferMemoryStatic : public VexaDataBuffer
{
public:
    // Wraps the caller's block without taking it over.
    VexaDataBufferMemoryStatic(void* block, uint32_t size);
    ~VexaDataBufferMemoryStatic() override;

    // Takes over a block allocated with std::malloc.
    static std::unique_ptr<VexaDataBufferMemoryStatic> Adopt(void* block, uint32_t size);
    // A new owned copy of a byte range or of a narrow string, positioned at 0; null when memory
    // runs out.
    static std::unique_ptr<VexaDataBufferMemoryStatic> CopyOf(const void* data, uint32_t size);
    static std::unique_ptr<VexaDataBufferMemoryStatic> CopyOf(const std::string& text);
    // A new owned block holding the rest of source (its size minus its position), positioned at 0;
    // the source's position has advanced past what was read. Null when that read fails, when the
    // rest does not fit in 32 bits, or when memory runs out.
    static std::unique_ptr<VexaDataBufferMemoryStatic> ReadRemaining(VexaDataBuffer& source);

    uint64_t GetSize() const override { return m_size; }
    VEXARESULT SetSize(uint64_t size) override;
    uint64_t GetPosition() const override { return m_position; }
    // A position beyond the size gives VEXARESULT_END_OF_DATA and moves to the size.
    VEXARESULT SetPosition(uint64_t position) override;
    VEXARESULT WriteData(const void* data, uint32_t length) override;
    VEXARESULT ReadData(void* buffer, uint32_t length) override;
    void Flush() override {}

    const uint8_t* GetData() const { return m_block; }

private:
    VexaDataBufferMemoryStatic(void* block, uint32_t size, bool owned);

    uint8_t* m_block;
    uint32_t m_position = 0;
    uint32_t m_size;
    bool m_owned;
};
