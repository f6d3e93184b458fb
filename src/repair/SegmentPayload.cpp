#include "repair/SegmentPayload.h"

#include "kernel/CompressedStream.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "repair/SegmentChecksum.h"

namespace VexaPatch {

namespace {

// Compressing a whole segment costs far more than sending it on a fast link, so a sample decides
// first whether compressing can pay: three pieces from the start, the middle and the end.
constexpr size_t SAMPLE_PIECE = 32 * 1024;
// The sample must shrink below this share (in 1/64) for the whole segment to be compressed.
constexpr size_t SAMPLE_WORTH = 62;

bool SampleShrinks(const std::vector<uint8_t>& plain)
{
    if (plain.size() <= 3 * SAMPLE_PIECE) {
        return true;
    }
    std::vector<uint8_t> sample;
    sample.reserve(3 * SAMPLE_PIECE);
    for (size_t start : {size_t(0), (plain.size() - SAMPLE_PIECE) / 2, plain.size() - SAMPLE_PIECE}) {
        sample.insert(sample.end(), plain.begin() + ptrdiff_t(start), plain.begin() + ptrdiff_t(start + SAMPLE_PIECE));
    }
    VexaDataBufferMemoryStatic source(sample.data(), uint32_t(sample.size()));
    VexaDataBufferMemoryDynamic stream;
    return VexaUtil::CompressData(stream, source) == VEXARESULT_OK &&
           stream.GetSize() * 64 < sample.size() * SAMPLE_WORTH;
}

} // namespace

bool MakeSegmentPayload(const std::wstring& fullKey, SegmentPayload& payload)
{
    payload = SegmentPayload{};
    std::vector<uint8_t> plain;
    if (!ReadFileSegment(fullKey, plain)) {
        return false;
    }
    payload.checksum = ComputeSegmentChecksum(plain.data(), plain.size());
    if (!plain.empty() && SampleShrinks(plain)) {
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
