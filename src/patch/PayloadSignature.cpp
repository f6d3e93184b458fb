/*
 * Builds, parses and checks the signature block of a standalone payload. Message lays out the
 * signed bytes, Encode writes a block, and Decode reads one back only when its size, magic and
 * count match an expected entry count. VerifyPayloadSignature reads the directory the header
 * points to, then the block just below it. It decodes the block, rebuilds the message from the
 * directory as stored and the block's digests, and checks it with the key the block names; on
 * success it decodes the directory into entries. PayloadVerification keeps the outcome, the signer
 * key, the entries and the digests that FindEntry searches.
 */
#include "patch/PayloadSignature.h"

#include "kernel/PublisherKey.h"

#include <cstring>

namespace VexaPatch {

namespace {

// Keeps a payload signature from being taken for a signature of anything else.
constexpr char PAYLOAD_SIGNATURE_DOMAIN[] = "vexa standalone payload signature 1\n";

void StoreU32(std::string& bytes, uint32_t value)
{
    // Least significant byte first: 0x01020304 appends the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i)));
}

uint32_t LoadU32(std::string_view bytes)
{
    uint32_t value = 0;
    // Reads the first four bytes back in the order StoreU32 wrote them, so 04 03 02 01 gives
    // 0x01020304; the caller makes sure four bytes exist.
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

} // namespace

std::string PayloadSignature::Message(std::string_view directory,
                                      const std::vector<VexaUtil::SHA256Digest::Value>& digests)
{
    std::string message(PAYLOAD_SIGNATURE_DOMAIN);
    // The count precedes the variable parts and fixes where the directory ends and the digests
    // begin.
    StoreU32(message, static_cast<uint32_t>(digests.size()));
    message.append(directory);
    for (const VexaUtil::SHA256Digest::Value& digest : digests)
        message.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return message;
}

std::string PayloadSignature::Encode() const
{
    std::string block(PAYLOAD_SIGNATURE_MAGIC, sizeof PAYLOAD_SIGNATURE_MAGIC);
    StoreU32(block, static_cast<uint32_t>(m_digests.size()));
    // Reserved word, written as zero.
    StoreU32(block, 0);
    block.append(m_signerKey);
    block.append(m_signature);
    for (const VexaUtil::SHA256Digest::Value& digest : m_digests)
        block.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return block;
}

bool PayloadSignature::Decode(std::string_view block, uint32_t entryCount, PayloadSignature& signature)
{
    // The exact size check also guarantees that the fixed fields and one digest per entry are
    // present before any offset below is read.
    if (block.size() != BlockSize(entryCount) ||
        std::memcmp(block.data(), PAYLOAD_SIGNATURE_MAGIC, sizeof PAYLOAD_SIGNATURE_MAGIC) != 0 ||
        LoadU32(block.substr(8)) != entryCount)
        return false;
    PayloadSignature decoded;
    // Offsets follow the layout: 8 magic + 4 count + 4 reserved = 16 for the key, 16 + 32 = 48 for
    // the signature, and 48 + 64 = 112 where the digests start.
    decoded.m_signerKey = std::string(block.substr(16, VexaUtil::PublisherKey::PUBLIC_KEY_SIZE));
    decoded.m_signature = std::string(block.substr(48, VexaUtil::PublisherKey::SIGNATURE_SIZE));
    // One 32-byte digest per step: for 2 entries the block is 176 bytes and the digests sit at 112
    // and 144.
    for (size_t at = PAYLOAD_SIGNATURE_FIXED_SIZE; at < block.size(); at += VexaUtil::SHA256Digest::SIZE) {
        VexaUtil::SHA256Digest::Value digest;
        std::memcpy(digest.data(), block.data() + at, digest.size());
        decoded.m_digests.push_back(digest);
    }
    // The output is replaced only on success, so a refused block leaves `signature` as it was.
    signature = std::move(decoded);
    return true;
}

int PayloadVerification::FindEntry(const std::string& sourceBuild) const
{
    // Bounded by both lists, so an index without a matching digest is never returned.
    for (size_t i = 0; i < m_entries.size() && i < m_digests.size(); ++i) {
        if (m_entries[i].m_sourceBuild == sourceBuild)
            return static_cast<int>(i);
    }
    return -1;
}

PayloadVerification VerifyPayloadSignature(PatchPayload& payload)
{
    PayloadVerification verification;
    const PayloadHeader* header = payload.GetHeader();
    // The cap keeps the directory and block reads small; beyond it the status stays
    // PAYLOAD_UNREADABLE.
    if (header == nullptr || header->m_entryCount > PAYLOAD_SIGNATURE_MAX_ENTRIES)
        return verification;
    const uint32_t count = header->m_entryCount;
    const uint64_t blockSize = PayloadSignature::BlockSize(count);
    // The lowest offset at which the signature block may start, since it must lie wholly after the
    // header.
    const uint64_t firstAfterHeader = payload.GetPayloadOffset() + PAYLOAD_HEADER_SIZE;

    std::string directory;
    // The directory is read first because it is signed as stored, and without it nothing can be
    // checked.
    if (payload.ReadBytes(header->m_directoryOffset, count * PAYLOAD_ENTRY_SIZE, directory) != VEXARESULT_OK)
        return verification;
    // From here on the status is raised step by step, so an early return reports how far the check
    // got.
    verification.m_status = PayloadVerification::PAYLOAD_UNSIGNED;
    std::string block;
    PayloadSignature signature;
    // The first test also keeps the subtraction below from wrapping: with 2 entries the block is
    // 176 bytes, so the directory must start at least 176 bytes past the header's end.
    if (header->m_directoryOffset < firstAfterHeader + blockSize ||
        payload.ReadBytes(header->m_directoryOffset - blockSize, static_cast<uint32_t>(blockSize), block) !=
            VEXARESULT_OK ||
        block.compare(0, sizeof PAYLOAD_SIGNATURE_MAGIC, PAYLOAD_SIGNATURE_MAGIC,
                      sizeof PAYLOAD_SIGNATURE_MAGIC) != 0)
        return verification;

    // A block that carries the magic but has a wrong size, count, key or signature counts as a bad
    // signature, not as unsigned.
    verification.m_status = PayloadVerification::PAYLOAD_BAD_SIGNATURE;
    VexaUtil::PublisherKey signer;
    if (!PayloadSignature::Decode(block, count, signature) ||
        !VexaUtil::PublisherKey::FromRawPublic(signature.m_signerKey, signer) ||
        !signer.Verify(PayloadSignature::Message(directory, signature.m_digests), signature.m_signature))
        return verification;

    verification.m_status = PayloadVerification::PAYLOAD_SIGNED;
    verification.m_signerKey = signature.m_signerKey;
    verification.m_digests = std::move(signature.m_digests);
    // Entries are decoded only after verification, and from the same bytes that were signed.
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char bytes[PAYLOAD_ENTRY_SIZE];
        std::memcpy(bytes, directory.data() + size_t(i) * PAYLOAD_ENTRY_SIZE, PAYLOAD_ENTRY_SIZE);
        verification.m_entries.push_back(DecodePayloadEntry(bytes));
    }
    return verification;
}

} // namespace VexaPatch
