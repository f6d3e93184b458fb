#include "patch/PatchArchive.h"

#include "kernel/CompressedStream.h"
#include "kernel/FileUtil.h"
#include "kernel/StatusMessage.h"
#include "kernel/VexaDataBufferFile.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "patch/RelativePathCheck.h"

#include <zlib.h>

namespace VexaPatch {

namespace {

// A name stream holds u32 N and at most PATCH_ARCHIVE_MAX_NAME code units, always in one block.
constexpr uint32_t MAX_NAME_STREAM = 4 + 2 * PATCH_ARCHIVE_MAX_NAME;

uint32_t LoadU32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Refuse(const std::wstring& archivePath, const std::wstring& why)
{
    SendStatusMessage(StatusError, L"The patch archive " + archivePath + L" cannot be unpacked: " + why);
    return false;
}

// Looks at the block headers of the name stream at the archive's position, without moving it,
// so a damaged name cannot make the decoder allocate more than a name needs.
bool NameStreamFits(VexaDataBuffer& archive)
{
    const uint64_t start = archive.GetPosition();
    unsigned char head[12];
    bool fits = false;
    if (archive.ReadData(head, 4) == VEXARESULT_OK) {
        const uint32_t blocks = LoadU32(head);
        if (blocks == 0) {
            fits = true;
        } else if (blocks == 1 && archive.ReadData(head + 4, 8) == VEXARESULT_OK) {
            const uint32_t compressed = LoadU32(head + 4);
            const uint32_t decoded = LoadU32(head + 8);
            fits = decoded <= MAX_NAME_STREAM && compressed <= compressBound(MAX_NAME_STREAM);
        }
    }
    return archive.SetPosition(start) == VEXARESULT_OK && fits;
}

// Decodes N UTF-16LE code units; surrogate pairs become one character. False for a lone
// surrogate.
bool DecodeUtf16(const unsigned char* p, uint32_t units, std::wstring& out)
{
    out.clear();
    for (uint32_t i = 0; i < units; ++i) {
        uint32_t unit = uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == units)
                return false;
            const uint32_t low = uint32_t(p[2 * i + 2]) | uint32_t(p[2 * i + 3]) << 8;
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        out.push_back(static_cast<wchar_t>(unit));
    }
    return true;
}

} // namespace

bool IsArchiveFileName(const std::wstring& name)
{
    const size_t separator = name.find_last_of(L"/\\");
    const size_t last = separator == std::wstring::npos ? 0 : separator + 1;
    return name.find(L'.', last) != std::wstring::npos;
}

bool UnpackPatchArchive(const std::wstring& archivePath, const std::wstring& unpackDirectory)
{
    VexaDataBufferFile archive(archivePath, ACCESS_MODE_READ);
    if (!archive.IsOpen())
        return false;
    unsigned char versionBytes[4];
    if (archive.SetPosition(0) != VEXARESULT_OK || archive.ReadData(versionBytes, 4) != VEXARESULT_OK ||
        LoadU32(versionBytes) != PATCH_ARCHIVE_VERSION)
        return false;

    while (archive.GetPosition() < archive.GetSize()) {
        if (!NameStreamFits(archive))
            return Refuse(archivePath, L"an item name is damaged.");
        VexaDataBufferMemoryDynamic nameBuffer;
        if (VexaUtil::DecompressData(nameBuffer, archive) != VEXARESULT_OK)
            return Refuse(archivePath, L"an item name is damaged.");
        const uint64_t nameSize = nameBuffer.GetSize();
        unsigned char lengthBytes[4];
        if (nameBuffer.SetPosition(0) != VEXARESULT_OK ||
            nameBuffer.ReadData(lengthBytes, 4) != VEXARESULT_OK)
            return Refuse(archivePath, L"an item name is damaged.");
        const uint32_t units = LoadU32(lengthBytes);
        if (units > PATCH_ARCHIVE_MAX_NAME || 4 + 2 * uint64_t(units) > nameSize)
            return Refuse(archivePath, L"an item name is damaged.");
        std::string raw(2 * size_t(units), '\0');
        std::wstring name;
        if ((units > 0 && nameBuffer.ReadData(raw.data(), 2 * units) != VEXARESULT_OK) ||
            !DecodeUtf16(reinterpret_cast<const unsigned char*>(raw.data()), units, name))
            return Refuse(archivePath, L"an item name is damaged.");

        if (!IsSafeRelativePath(name) || !HasNoLinkBelow(unpackDirectory, name))
            return Refuse(archivePath, L"the item \"" + name + L"\" lies outside the unpack folder.");
        const std::wstring target = VexaUtil::JoinPath(unpackDirectory, name);

        if (!IsArchiveFileName(name)) {
            // A directory that cannot be made shows up as a failure to create the first file in it.
            VexaUtil::MakeDirectory(target);
            continue;
        }
        uint64_t written = 0;
        {
            VexaDataBufferFile file(target, ACCESS_MODE_CREATE);
            if (!file.IsOpen())
                return false;
            if (VexaUtil::DecompressData(file, archive) != VEXARESULT_OK)
                return Refuse(archivePath, L"the content of \"" + name + L"\" is damaged.");
            written = file.GetSize();
        }
        // Closing writes out the last buffered bytes; a full disk shows only in the size.
        uint64_t size = 0;
        if (VexaUtil::GetFileSize(target, size) != VEXARESULT_OK || size != written)
            return Refuse(archivePath, L"\"" + name + L"\" could not be written completely.");
    }
    return true;
}

} // namespace VexaPatch
