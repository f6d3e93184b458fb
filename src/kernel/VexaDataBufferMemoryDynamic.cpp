/*
 * Keeps the bytes in one block from std::realloc whose capacity only grows. Reserve is the one
 * place memory is obtained, and SetSize, WriteData and AppendUninitialized call it before touching
 * any byte past the size, so a failure leaves size, position and data as they were. Size, capacity
 * and position are held in 32 bits, with MAX_SIZE as the cap.
 */
#include "kernel/VexaDataBufferMemoryDynamic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr uint64_t MAX_SIZE = std::numeric_limits<uint32_t>::max();

} // namespace

VexaDataBufferMemoryDynamic::~VexaDataBufferMemoryDynamic()
{
    std::free(m_data);
}

bool VexaDataBufferMemoryDynamic::Reserve(uint64_t capacity)
{
    if (capacity > MAX_SIZE) {
        return false;
    }
    if (capacity <= m_capacity) {
        return true;
    }
    // Grow by half again at least, so that many small appends stay linear overall.
    uint64_t grown = std::min<uint64_t>(MAX_SIZE, uint64_t(m_capacity) + m_capacity / 2);
    // Example: a capacity of 100 and a request for 101 gives a target of 150, while a request for
    // 400 gives 400.
    uint64_t target = std::max(capacity, grown);
    void* data = std::realloc(m_data, size_t(target));
    if (data == nullptr) {
        return false;
    }
    m_data = static_cast<uint8_t*>(data);
    m_capacity = uint32_t(target);
    return true;
}

VEXARESULT VexaDataBufferMemoryDynamic::SetSize(uint64_t size)
{
    if (size > m_size) {
        if (!Reserve(size)) {
            return VEXARESULT_FAILED;
        }
        std::memset(m_data + m_size, 0, size_t(size - m_size));
    }
    m_size = uint32_t(size);
    m_position = std::min(m_position, m_size);
    return VEXARESULT_OK;
}

VEXARESULT VexaDataBufferMemoryDynamic::SetPosition(uint64_t position)
{
    if (position > m_size) {
        m_position = m_size;
        return VEXARESULT_END_OF_DATA;
    }
    m_position = uint32_t(position);
    return VEXARESULT_OK;
}

VEXARESULT VexaDataBufferMemoryDynamic::WriteData(const void* data, uint32_t length)
{
    if (length == 0) {
        return VEXARESULT_OK;
    }
    uint64_t end = uint64_t(m_position) + length;
    if (end > m_size) {
        if (!Reserve(end)) {
            return VEXARESULT_FAILED;
        }
        m_size = uint32_t(end);
    }
    std::memcpy(m_data + m_position, data, length);
    m_position = uint32_t(end);
    return VEXARESULT_OK;
}

VEXARESULT VexaDataBufferMemoryDynamic::ReadData(void* buffer, uint32_t length)
{
    if (length == 0) {
        return VEXARESULT_OK;
    }
    // The position never passes the size, so this difference cannot wrap.
    uint32_t count = std::min(length, m_size - m_position);
    if (count != 0) {
        std::memcpy(buffer, m_data + m_position, count);
    }
    m_position += count;
    return count == length ? VEXARESULT_OK : VEXARESULT_END_OF_DATA;
}

uint8_t* VexaDataBufferMemoryDynamic::AppendUninitialized(uint32_t length)
{
    uint64_t end = uint64_t(m_size) + length;
    // At least one byte is reserved, so a zero-length append on an empty buffer still returns a
    // non-null pointer.
    if (!Reserve(std::max<uint64_t>(end, 1))) {
        return nullptr;
    }
    uint8_t* start = m_data + m_size;
    m_size = uint32_t(end);
    return start;
}
