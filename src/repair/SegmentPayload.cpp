#include "repair/SegmentPayload.h"

#include "kernel/CompressedStream.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "repair/SegmentChecksum.h"

namespace VexaPatch {

bool MakeSegmentPayload(const std::wstring& fullKey, SegmentPayload& payload)
{
    payload = SegmentPayload{};
    std::vector<uint8_t> plain;
    if (!ReadFileSegment(fullKey, plain)) {
        return false;
    }
    payload.checksum = ComputeSegmentChecksum(plain.data(), plain.size());
    if (!plain.empty()) {
        VexaDataBufferMemoryStatic source(plain.data(), uint32_t(plain.size()));
        VexaDataBufferMemoryDynamic stream;
        if (VexaUtil::CompressData(stream, source) != VEXARESULT_OK) {
            return false;
        }
        if (stream.GetSize() < plain.size()) {
            payload.compressed = true;
            payload.bytes.assign(stream.GetData(), stream.GetData() + stream.GetSize());
            return true;
        }
    }
    payload.bytes = std::move(plain);
    return true;
}

} // namespace VexaPatch
