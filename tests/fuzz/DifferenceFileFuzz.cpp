// The product stand-ins' difference reader on arbitrary bytes against a fixed old file. With the
// first input byte odd, the header's old-file size and digest are set to the right ones, so the
// fuzzer reaches the zstd frame. It must either refuse with a code of the exit-code table or
// write exactly the size the header announced.
#include "common/DifferenceFile.h"

#include "FuzzTempFolder.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace FuzzSupport;
    static const std::string oldPath = [] {
        std::string path = TempPath("old.bin");
        std::string content;
        for (int i = 0; i < 4096; ++i)
            content.push_back(static_cast<char>(i * 7 + i / 13));
        WriteFile(path, reinterpret_cast<const uint8_t*>(content.data()), content.size());
        return path;
    }();
    static const std::vector<uint8_t> oldDigest = [] {
        std::string content = ReadFile(oldPath);
        std::vector<uint8_t> digest(16);
        unsigned int length = 0;
        EVP_Digest(content.data(), content.size(), digest.data(), &length, EVP_md5(), nullptr);
        return digest;
    }();

    std::vector<uint8_t> input(data, data + size);
    if (size >= VexaPatch::DIFFERENCE_HEADER_SIZE && (data[0] & 1) != 0) {
        std::memcpy(input.data(), VexaPatch::DIFFERENCE_MAGIC, sizeof VexaPatch::DIFFERENCE_MAGIC);
        input[8] = 1;
        input[9] = input[10] = input[11] = 0;
        const uint64_t oldSize = 4096;
        for (int i = 0; i < 8; ++i)
            input[12 + i] = static_cast<uint8_t>(oldSize >> (8 * i));
        std::memcpy(input.data() + 20, oldDigest.data(), 16);
    }
    const std::string diffPath = TempPath("input.diff");
    const std::string outPath = TempPath("out.bin");
    WriteFile(diffPath, input.data(), input.size());
    std::filesystem::remove(outPath);

    const int result = VexaPatch::DifferenceFile::Apply(oldPath, diffPath, outPath);
    if (result < VexaPatch::DIFFERENCE_APPLIED || result > VexaPatch::DIFFERENCE_DAMAGED)
        std::abort();
    if (result == VexaPatch::DIFFERENCE_APPLIED) {
        uint64_t announced = 0;
        for (int i = 7; i >= 0; --i)
            announced = (announced << 8) | input[36 + i];
        if (std::filesystem::file_size(outPath) != announced)
            std::abort();
    }
    return 0;
}
