/*
 * Reads and writes clamp to the fixed block and advance the position by what moved. The factory
 * functions all end in Adopt, which marks the block owned so that the destructor frees it. Each of
 * them frees the block itself when Adopt returns null, so the block does not leak on that path
 * either. The private constructor carries the ownership flag, and the public one passes false.
 */
#include "kernel/VexaDataBufferMemoryStatic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

VexaDataBufferMemoryStatic::VexaDataBufferMemoryStatic(void* block, uint32_t size)
    : VexaDataBufferMemoryStatic(block, size, false)
{
}

VexaDataBufferMemoryStatic::VexaDataBufferMemoryStatic(void* block, uint32_t size, bool owned)
    : m_block(static_cast<uint8_t*>(block)), m_size(size), m_owned(owned)
{
}

VexaDataBufferMemoryStatic::~VexaDataBufferMemoryStatic()
{
    if (m_owned) {
        std::free(m_block);
    }
}

std::unique_ptr<VexaDataBufferMemoryStatic> VexaDataBufferMemoryStatic::Adopt(void* block, uint32_t size)
{
    // With std::nothrow a failed allocation yields a null pointer rather than an exception, and
    // the callers test for it.
    return std::unique_ptr<VexaDataBufferMemoryStatic>(new (std::nothrow)
                                                           VexaDataBufferMemoryStatic(block, size, true));
}

std::unique_ptr<VexaDataBufferMemoryStatic> VexaDataBufferMemoryStatic::CopyOf(const void* data,
                                                                               uint32_t size)
{
    // One byte at least, so that an empty copy is still a valid block.
    void* block = std::malloc(std::max<size_t>(size, 1));
    if (block == nullptr) {
        return nullptr;
    }
    if (size != 0) {
        std::memcpy(block, data, size);
    }
    auto buffer = Adopt(block, size);
    if (!buffer) {
        std::free(block);
    }
    return buffer;
}

std::unique_ptr<VexaDataBufferMemoryStatic> VexaDataBufferMemoryStatic::CopyOf(const std::string& text)
{
    if (text.size() > std::numeric_limits<uint32_t>::max()) {
        return nullptr;
    }
    return CopyOf(text.data(), uint32_t(text.size()));
}

std::unique_ptr<VexaDataBufferMemoryStatic> VexaDataBufferMemoryStatic::ReadRemaining(VexaDataBuffer& source)
{
    uint64_t size = source.GetSize();
    uint64_t position = source.GetPosition();
    // A position past the size yields an empty rest instead of a wrapped difference.
    uint64_t rest = size > position ? size - position : 0;
    if (rest > std::numeric_limits<uint32_t>::max()) {
        return nullptr;
    }
    // Example: a size of 100 and a position of 40 gives a 60-byte block. With a rest of 0, one
    // byte is still allocated and a zero-length read is requested.
    void* block = std::malloc(std::max<size_t>(size_t(rest), 1));
    if (block == nullptr) {
        return nullptr;
    }
    // Anything short of a full read, including VEXARESULT_END_OF_DATA, discards the block; the
    // source's position is not restored.
    if (source.ReadData(block, uint32_t(rest)) != VEXARESULT_OK) {
        std::free(block);
        return nullptr;
    }
    auto buffer = Adopt(block, uint32_t(rest));
    if (!buffer) {
        std::free(block);
    }
    return buffer;
}

VEXARESULT VexaDataBufferMemoryStatic::SetSize(uint64_t)
{
    return VEXARESULT_NOT_PERMITTED;
}

VEXARESULT VexaDataBufferMemoryStatic::SetPosition(uint64_t position)
{
    if (position > m_size) {
        m_position = m_size;
        return VEXARESULT_END_OF_DATA;
    }
    m_position = uint32_t(position);
    return VEXARESULT_OK;
}

VEXARESULT VexaDataBufferMemoryStatic::WriteData(const void* data, uint32_t length)
{
    if (length == 0) {
        return VEXARESULT_OK;
    }
    // The position never passes m_size, so this difference cannot wrap; the write stops at the
    // block's end.
    uint32_t count = std::min(length, m_size - m_position);
    if (count != 0) {
        std::memcpy(m_block + m_position, data, count);
    }
    m_position += count;
    return count == length ? VEXARESULT_OK : VEXARESULT_FAILED;
}

VEXARESULT VexaDataBufferMemoryStatic::ReadData(void* buffer, uint32_t length)
{
    if (length == 0) {
        return VEXARESULT_OK;
    }
    uint32_t count = std::min(length, m_size - m_position);
    if (count != 0) {
        std::memcpy(buffer, m_block + m_position, count);
    }
    m_position += count;
    return count == length ? VEXARESULT_OK : VEXARESULT_END_OF_DATA;
}
