#include "patch/PatchArchive.h"

#include "kernel/CompressedStream.h"
#include "kernel/FileUtil.h"
#include "kernel/StatusMessage.h"
#include "kernel/VexaDataBufferFile.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "patch/EngineFiles.h"
#include "patch/RelativePathCheck.h"
#include "platform/DiskSpace.h"

#include <zlib.h>

#include <cerrno>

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

// The decoded size of the compressed stream at the archive's position, from its block headers
// alone, without moving the position. False when the headers run past the archive's end.
bool StreamDecodedSize(VexaDataBuffer& archive, uint64_t& decoded)
{
    decoded = 0;
    const uint64_t start = archive.GetPosition();
    const uint64_t size = archive.GetSize();
    unsigned char head[8];
    bool whole = archive.ReadData(head, 4) == VEXARESULT_OK;
    const uint32_t blocks = whole ? LoadU32(head) : 0;
    // Every block takes at least its 8 header bytes, so the walk ends within the archive's size.
    for (uint32_t block = 0; whole && block < blocks; ++block) {
        whole = archive.ReadData(head, 8) == VEXARESULT_OK;
        if (!whole)
            break;
        const uint64_t next = archive.GetPosition() + LoadU32(head);
        whole = next <= size && archive.SetPosition(next) == VEXARESULT_OK;
        decoded += LoadU32(head + 4);
    }
    return archive.SetPosition(start) == VEXARESULT_OK && whole;
}

// A file being unpacked, watched for failed writes so that a full disk is not taken for damage.
class WatchedFile : public VexaDataBuffer
{
public:
    explicit WatchedFile(VexaDataBufferFile& file) : m_file(file) {}
    uint64_t GetSize() const override { return m_file.GetSize(); }
    VEXARESULT SetSize(uint64_t size) override { return Watch(m_file.SetSize(size)); }
    uint64_t GetPosition() const override { return m_file.GetPosition(); }
    VEXARESULT SetPosition(uint64_t position) override { return m_file.SetPosition(position); }
    VEXARESULT WriteData(const void* data, uint32_t length) override
    {
        return Watch(m_file.WriteData(data, length));
    }
    VEXARESULT ReadData(void* buffer, uint32_t length) override { return m_file.ReadData(buffer, length); }
    void Flush() override { m_file.Flush(); }
    bool WriteFailed() const { return m_writeFailed; }
    bool OutOfSpace() const { return m_outOfSpace; }

private:
    VEXARESULT Watch(VEXARESULT result)
    {
        if (result != VEXARESULT_OK) {
            m_outOfSpace = m_outOfSpace || errno == ENOSPC || errno == EDQUOT;
            m_writeFailed = true;
        }
        return result;
    }

    VexaDataBufferFile& m_file;
    bool m_writeFailed = false;
    bool m_outOfSpace = false;
};

// True when the folder's file system has next to nothing left for us.
bool NearlyFull(const std::wstring& folder)
{
    uint64_t free = 0;
    return OS::GetFreeBytesAvailable(EngineFiles::SystemPath(folder), free) && free < (1u << 20);
}

std::wstring Mebibytes(uint64_t bytes)
{
    return std::to_wstring((bytes + (1u << 20) - 1) >> 20);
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

    // The content must fit the free space of the unpack folder's file system; an archive that
    // would fill it (a few MiB that unpack to GiB) stops before it does.
    uint64_t free = 0;
    const bool freeKnown = OS::GetFreeBytesAvailable(EngineFiles::SystemPath(unpackDirectory), free);
    uint64_t unpacked = 0;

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
        uint64_t decoded = 0;
        if (!StreamDecodedSize(archive, decoded))
            return Refuse(archivePath, L"the content of \"" + name + L"\" is damaged.");
        unpacked += decoded;
        if (freeKnown && unpacked > free)
            return Refuse(archivePath, L"its content needs " + Mebibytes(unpacked) + L" MiB, more than the " +
                                           Mebibytes(free) + L" MiB free in " + unpackDirectory + L".");
        uint64_t written = 0;
        {
            // New, and never through a link, even inside the private folder.
            VexaDataBufferFile file(target, ACCESS_MODE_CREATE_NEW);
            if (!file.IsOpen())
                return Refuse(archivePath, L"\"" + name + L"\" cannot be created in " + unpackDirectory + L".");
            WatchedFile watched(file);
            if (VexaUtil::DecompressData(watched, archive) != VEXARESULT_OK) {
                if (watched.OutOfSpace() || (watched.WriteFailed() && NearlyFull(unpackDirectory)))
                    return Refuse(archivePath, L"no space left in " + unpackDirectory + L".");
                if (watched.WriteFailed())
                    return Refuse(archivePath, L"\"" + name + L"\" could not be written.");
                return Refuse(archivePath, L"the content of \"" + name + L"\" is damaged.");
            }
            written = file.GetSize();
        }
        // Closing writes out the last buffered bytes; a full disk shows only in the size.
        uint64_t size = 0;
        if (VexaUtil::GetFileSize(target, size) != VEXARESULT_OK || size != written)
            return Refuse(archivePath, NearlyFull(unpackDirectory)
                                           ? L"no space left in " + unpackDirectory + L"."
                                           : L"\"" + name + L"\" could not be written completely.");
    }
    return true;
}

} // namespace VexaPatch
