// Decodes arbitrary bytes as a compressed stream from a fixed memory block. Whatever the input, the
// decoder must return (no crash, no allocation beyond the format's limits); a stream that decodes
// must survive being written and read again unchanged.
#include "kernel/CompressedStream.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "kernel/VexaDataBufferMemoryStatic.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX) {
        return 0;
    }
    // The decoder only reads its source.
    VexaDataBufferMemoryStatic source(const_cast<uint8_t*>(data), uint32_t(size));
    VexaDataBufferMemoryDynamic decoded;
    VEXARESULT result = VexaUtil::DecompressData(decoded, source);
    if (decoded.GetPosition() != decoded.GetSize() || source.GetPosition() > size) {
        std::abort();
    }

    // Also through the copying path: a fixed destination of limited room.
    VexaDataBufferMemoryStatic again(const_cast<uint8_t*>(data), uint32_t(size));
    static uint8_t room[4096];
    VexaDataBufferMemoryStatic fixed(room, sizeof room);
    VexaUtil::DecompressData(fixed, again);

    if (result != VEXARESULT_OK || decoded.GetSize() > (1u << 20)) {
        return 0;
    }
    decoded.SetPosition(0);
    VexaDataBufferMemoryDynamic stream;
    VexaDataBufferMemoryDynamic roundTrip;
    if (VexaUtil::CompressData(stream, decoded) != VEXARESULT_OK || stream.SetPosition(0) != VEXARESULT_OK ||
        VexaUtil::DecompressData(roundTrip, stream) != VEXARESULT_OK ||
        roundTrip.GetSize() != decoded.GetSize() ||
        (decoded.GetSize() != 0 &&
         std::memcmp(roundTrip.GetData(), decoded.GetData(), size_t(decoded.GetSize())) != 0)) {
        std::abort();
    }
    return 0;
}
