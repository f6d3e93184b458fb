/*
 * Copies a count of bytes from one buffer's position to another's. Between two distinct files of
 * more than 8192 bytes it first tries the file buffer's own copy. Otherwise, or for what an
 * unsupported copy left, the bytes pass through a stack or heap buffer in chunks.
 */
#include "kernel/CopyData.h"

#include "kernel/VexaDataBufferFile.h"

#include <algorithm>
#include <memory>
#include <new>

namespace VexaUtil {

namespace {

constexpr uint64_t SMALL_COPY = 8192;
constexpr uint32_t SMALL_CHUNK = 4096;
constexpr uint32_t LARGE_CHUNK = 131072;

// Stops at the first failed read or write and returns its result; chunks written before it stay
// written.
VEXARESULT CopyThrough(VexaDataBuffer& destination, VexaDataBuffer& source, uint64_t count, uint8_t* buffer,
                       uint32_t chunkSize)
{
    while (count != 0) {
        uint32_t chunk = uint32_t(std::min<uint64_t>(count, chunkSize));
        if (VEXARESULT result = source.ReadData(buffer, chunk); result != VEXARESULT_OK) {
            return result;
        }
        if (VEXARESULT result = destination.WriteData(buffer, chunk); result != VEXARESULT_OK) {
            return result;
        }
        count -= chunk;
    }
    return VEXARESULT_OK;
}

} // namespace

VEXARESULT CopyData(VexaDataBuffer& destination, VexaDataBuffer& source, uint64_t count)
{
    if (count == 0) {
        return VEXARESULT_OK;
    }
    // File to file: the system copies without the bytes passing through here.
    auto* fileDestination = dynamic_cast<VexaDataBufferFile*>(&destination);
    auto* fileSource = dynamic_cast<VexaDataBufferFile*>(&source);
    if (fileDestination != nullptr && fileSource != nullptr && fileDestination != fileSource &&
        count > SMALL_COPY) {
        uint64_t copied = 0;
        VEXARESULT result = fileDestination->CopyFrom(*fileSource, count, copied);
        // Any other result, success included, ends the copy here.
        if (result != VEXARESULT_NOT_SUPPORTED) {
            return result;
        }
        count -= copied;
    }
    // After a partial file copy the remainder may fall to 8192 or less and use the stack buffer.
    if (count <= SMALL_COPY) {
        uint8_t buffer[SMALL_CHUNK];
        return CopyThrough(destination, source, count, buffer, SMALL_CHUNK);
    }
    // For example, 20000 bytes get one 20000-byte buffer, and 1 MB gets 131072-byte chunks.
    uint32_t chunkSize = uint32_t(std::min<uint64_t>(count, LARGE_CHUNK));
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunkSize]);
    if (!buffer) {
        return VEXARESULT_FAILED;
    }
    return CopyThrough(destination, source, count, buffer.get(), chunkSize);
}

VEXARESULT CopyRemaining(VexaDataBuffer& destination, VexaDataBuffer& source)
{
    uint64_t size = source.GetSize();
    uint64_t position = source.GetPosition();
    // A source at or past its end copies nothing and returns VEXARESULT_OK.
    return CopyData(destination, source, size > position ? size - position : 0);
}

} // namespace VexaUtil
