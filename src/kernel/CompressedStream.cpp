#include "kernel/CompressedStream.h"

#include "kernel/Trace.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "kernel/VexaDataBufferMemoryStatic.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace VexaUtil {

namespace {

// Nothing a writer makes is longer than the bound of its largest block.
const uLong MAX_COMPRESSED_LENGTH = compressBound(MAX_BLOCK_LENGTH);
// Deflate cannot expand one byte into more than 1032 (a 258-byte match in two bits), so a block
// that claims more cannot be real and is refused before its room is allocated.
constexpr uint64_t MAX_EXPANSION = 1032;

uint32_t GetLE32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void PutLE32(uint8_t* bytes, uint32_t value)
{
    bytes[0] = uint8_t(value);
    bytes[1] = uint8_t(value >> 8);
    bytes[2] = uint8_t(value >> 16);
    bytes[3] = uint8_t(value >> 24);
}

// The bytes at a memory buffer's position, so that they need not be copied out; null for other
// kinds.
const uint8_t* MemoryAtPosition(VexaDataBuffer& buffer)
{
    if (auto* memory = dynamic_cast<VexaDataBufferMemoryStatic*>(&buffer)) {
        return memory->GetData() + memory->GetPosition();
    }
    if (auto* memory = dynamic_cast<VexaDataBufferMemoryDynamic*>(&buffer)) {
        return memory->GetData() + memory->GetPosition();
    }
    return nullptr;
}

// Bytes left in the source; a source that reports no size (a connection) is not bounded here.
uint64_t Remaining(const VexaDataBuffer& source)
{
    uint64_t size = source.GetSize();
    if (size == 0) {
        return UINT64_MAX;
    }
    uint64_t position = source.GetPosition();
    return size > position ? size - position : 0;
}

// A scratch block reused from one block of a stream to the next.
class Scratch
{
public:
    uint8_t* Get(size_t size)
    {
        if (size > m_size || !m_data) {
            m_data.reset(new (std::nothrow) uint8_t[std::max<size_t>(size, 1)]);
            m_size = m_data ? size : 0;
        }
        return m_data.get();
    }

private:
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_size = 0;
};

} // namespace

VEXARESULT CompressData(VexaDataBuffer& destination, VexaDataBuffer& source)
{
    uint64_t start = destination.GetPosition();
    uint8_t count[4] = {};
    if (VEXARESULT result = destination.WriteData(count, sizeof count); result != VEXARESULT_OK) {
        return result;
    }

    const bool sourceInMemory = &source != &destination && MemoryAtPosition(source) != nullptr;
    Scratch input;
    Scratch output;
    uint32_t blocks = 0;
    uint64_t end = destination.GetPosition();
    VEXARESULT result = VEXARESULT_OK;
    while (source.GetPosition() < source.GetSize()) {
        uint32_t chunk =
            uint32_t(std::min<uint64_t>(source.GetSize() - source.GetPosition(), MAX_BLOCK_LENGTH));
        uLong bound = compressBound(chunk);
        uint8_t* copy = sourceInMemory ? nullptr : input.Get(chunk);
        const uint8_t* data = sourceInMemory ? MemoryAtPosition(source) : copy;
        uint8_t* block = output.Get(8 + size_t(bound));
        if (data == nullptr || block == nullptr) {
            TraceA("VexaUtil::CompressData> Insufficient memory to allocate buffers");
            result = VEXARESULT_FAILED;
            break;
        }
        if (sourceInMemory) {
            result = source.SetPosition(source.GetPosition() + chunk);
        } else {
            result = source.ReadData(copy, chunk);
        }
        if (result != VEXARESULT_OK) {
            break;
        }
        uLongf length = bound;
        if (int error = compress(block + 8, &length, data, chunk); error != Z_OK) {
            TraceA("VexaUtil::CompressData> err %d", error);
            result = VEXARESULT_FAILED;
            break;
        }
        PutLE32(block, uint32_t(length));
        PutLE32(block + 4, chunk);
        const bool appending = destination.GetSize() == end;
        result = destination.WriteData(block, uint32_t(8 + length));
        if (result != VEXARESULT_OK) {
            // Cut off a partial block written at the end, so that the stream stays well-formed
            // (kinds that cannot be resized keep the bytes, which the count no longer covers).
            if (appending) {
                destination.SetSize(end);
            }
            break;
        }
        end = destination.GetPosition();
        ++blocks;
    }

    PutLE32(count, blocks);
    VEXARESULT patched = destination.SetPosition(start);
    if (patched == VEXARESULT_OK) {
        patched = destination.WriteData(count, sizeof count);
    }
    destination.SetPosition(destination.GetSize());
    return result != VEXARESULT_OK ? result : patched;
}

VEXARESULT DecompressData(VexaDataBuffer& destination, VexaDataBuffer& source)
{
    return DecompressData(destination, source, UINT64_MAX);
}

VEXARESULT DecompressData(VexaDataBuffer& destination, VexaDataBuffer& source, uint64_t maxDecoded)
{
    uint8_t header[8];
    if (VEXARESULT result = source.ReadData(header, 4); result != VEXARESULT_OK) {
        TraceA("VexaUtil::DecompressData> ReadData returned %d", result);
        return result;
    }
    const uint32_t count = GetLE32(header);

    const bool distinct = &source != &destination;
    auto* appendable = distinct ? dynamic_cast<VexaDataBufferMemoryDynamic*>(&destination) : nullptr;
    Scratch compressed;
    Scratch decoded;
    uint64_t decodedTotal = 0;
    for (uint32_t block = 0; block < count; ++block) {
        if (VEXARESULT result = source.ReadData(header, 8); result != VEXARESULT_OK) {
            TraceA("VexaUtil::DecompressData> ReadData returned %d", result);
            return result;
        }
        const uint32_t sourceLength = GetLE32(header);
        const uint32_t length = GetLE32(header + 4);
        if (length > MAX_BLOCK_LENGTH || sourceLength > MAX_COMPRESSED_LENGTH ||
            sourceLength > Remaining(source) || length > uint64_t(sourceLength) * MAX_EXPANSION) {
            TraceA("VexaUtil::DecompressData> block refused: srcLen=%u, dstLen=%u", sourceLength, length);
            return VEXARESULT_END_OF_DATA;
        }
        if (length > maxDecoded - decodedTotal) {
            TraceA("VexaUtil::DecompressData> stream longer than %llu bytes refused", (unsigned long long)maxDecoded);
            return VEXARESULT_END_OF_DATA;
        }
        decodedTotal += length;

        // The compressed bytes: read in place from a memory source, else copied out.
        const uint8_t* input = distinct ? MemoryAtPosition(source) : nullptr;
        if (input != nullptr) {
            source.SetPosition(source.GetPosition() + sourceLength);
        } else {
            uint8_t* copy = compressed.Get(sourceLength);
            if (copy == nullptr) {
                return VEXARESULT_FAILED;
            }
            if (VEXARESULT result = source.ReadData(copy, sourceLength); result != VEXARESULT_OK) {
                TraceA("VexaUtil::DecompressData> ReadData returned %d", result);
                return result;
            }
            input = copy;
        }

        // The decoded bytes: straight into a growable memory destination that is being appended
        // to, else into scratch memory that is then written out.
        const bool inPlace = appendable != nullptr && appendable->GetPosition() == appendable->GetSize();
        const uint64_t oldSize = destination.GetSize();
        uint8_t* output = inPlace ? appendable->AppendUninitialized(length) : decoded.Get(length);
        if (output == nullptr) {
            return VEXARESULT_FAILED;
        }
        uLongf actual = length;
        int error = uncompress(output, &actual, input, sourceLength);
        if (error != Z_OK || actual != length) {
            if (inPlace) {
                appendable->SetSize(oldSize);
            }
            if (error != Z_OK) {
                TraceA("VexaUtil::DecompressData> err %d", error);
                TraceA("VexaUtil::DecompressData> srcLen=%d, dstLen=%d, actualDstLen=%d", int(sourceLength),
                       int(length), int(actual));
                return VEXARESULT_FAILED;
            }
            return VEXARESULT_END_OF_DATA;
        }
        if (inPlace) {
            appendable->SetPosition(oldSize + length);
        } else if (VEXARESULT result = destination.WriteData(output, length); result != VEXARESULT_OK) {
            return result;
        }
    }
    return VEXARESULT_OK;
}

} // namespace VexaUtil
