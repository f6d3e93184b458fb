// Reads arbitrary bytes as a compressed engine file. Whatever the input, the reader either delivers
// exactly the length the file claims or ends with Kiln::FileEx; data it delivers must survive being
// compressed and read again unchanged.
#include "FuzzTempFolder.h"

#include "kernel/KilnException.h"
#include "kernel/KilnFile.h"

#include <cstdlib>
#include <string>

namespace {

bool ReadAll(const std::string& path, std::string& out)
{
    try {
        Kiln::File file;
        if (!file.Open(path, Kiln::File::MODE_READ_COMPRESSED))
            std::abort();
        if (file.Length() > (1u << 22))
            return false;
        out.assign(static_cast<size_t>(file.Length()) + 1, '\0');
        // A seek into the middle first, then the whole file from the start.
        file.Seek(file.Length() / 2);
        char probe[64];
        file.Read(probe, sizeof probe);
        file.Seek(0);
        if (file.Read(out.data(), static_cast<uint32_t>(out.size())) != out.size() - 1)
            std::abort();
        out.pop_back();
        return true;
    } catch (const Kiln::FileEx&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FuzzSupport::TempPath("input.cfil");
    FuzzSupport::WriteFile(path, data, size);
    std::string decoded;
    if (!ReadAll(path, decoded))
        return 0;

    const std::string again = FuzzSupport::TempPath("again.cfil");
    {
        Kiln::File file;
        if (!file.Open(again, Kiln::File::MODE_WRITE_COMPRESSED))
            std::abort();
        file.Write(decoded.data(), static_cast<uint32_t>(decoded.size()));
        file.Close();
    }
    std::string second;
    if (!ReadAll(again, second) || second != decoded)
        std::abort();
    return 0;
}
