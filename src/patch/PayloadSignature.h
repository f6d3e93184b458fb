// The publisher's signature of the payload of a standalone patcher.
//
// It is a block that sits directly before the directory, inside the payload's total size, where no
// entry points: readers that do not know it never look there, so a signed payload reads as before.
// Block (integers little-endian): magic "VxSign01" (8), u32 entry count, u32 reserved (0), the
// signer's raw Ed25519 public key (32), the signature (64), then for each directory entry in order
// the SHA-256 (32) of its archive.
//
// The signature covers a fixed domain text, the entry count, the directory's bytes as stored and
// the archive digests, so every field of every entry and the content of every archive is covered;
// an archive is checked against its digest once it has been extracted.
#pragma once

#include "kernel/SHA256Digest.h"
#include "patch/PatchPayload.h"
#include "patch/PayloadFormat.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace VexaPatch {

inline constexpr char PAYLOAD_SIGNATURE_MAGIC[8] = {'V', 'x', 'S', 'i', 'g', 'n', '0', '1'};
inline constexpr uint32_t PAYLOAD_SIGNATURE_FIXED_SIZE = 112;
// Entries a signed payload may hold; keeps what a verifier reads small whatever a header says.
inline constexpr uint32_t PAYLOAD_SIGNATURE_MAX_ENTRIES = 4096;

struct PayloadSignature
{
    std::string m_signerKey; // raw public key
    std::string m_signature;
    std::vector<VexaUtil::SHA256Digest::Value> m_digests;

    static uint64_t BlockSize(uint32_t entryCount)
    {
        return PAYLOAD_SIGNATURE_FIXED_SIZE + uint64_t(VexaUtil::SHA256Digest::SIZE) * entryCount;
    }

    // What the signature signs: the directory as stored (entry count × PAYLOAD_ENTRY_SIZE bytes)
    // and the archive digests in directory order.
    static std::string Message(std::string_view directory,
                               const std::vector<VexaUtil::SHA256Digest::Value>& digests);

    std::string Encode() const;
    // False when the block is not a signature block for `entryCount` entries.
    static bool Decode(std::string_view block, uint32_t entryCount, PayloadSignature& signature);
};

// What the signature of an open payload says, checked against the key it names.
struct PayloadVerification
{
    enum Status {
        PAYLOAD_SIGNED,        // signature valid for m_signerKey
        PAYLOAD_UNSIGNED,      // no signature block
        PAYLOAD_BAD_SIGNATURE, // a block whose signature does not match the payload
        PAYLOAD_UNREADABLE,    // the directory cannot be read, or too many entries to check
    };
    Status m_status = PAYLOAD_UNREADABLE;
    std::string m_signerKey;
    // The directory and the digests the signature covers (when signed).
    std::vector<PayloadEntry> m_entries;
    std::vector<VexaUtil::SHA256Digest::Value> m_digests;

    // The index of the first signed entry with this source build (the entry the payload's
    // lookups take); -1 when there is none.
    int FindEntry(const std::string& sourceBuild) const;
};

// Reads and checks the signature block of an open payload. Does not read the archives.
PayloadVerification VerifyPayloadSignature(PatchPayload& payload);

} // namespace VexaPatch
