// The detached signature "patches.txt.sig" that a publisher puts beside a patch catalogue. It signs
// the catalogue's exact bytes. The file is short text, one "name: value" per line:
//
//   signature-scheme: ed25519
//   signer-key: <the signer's raw public key, 64 hexadecimal digits>
//   signature: <128 hexadecimal digits>
//
// The file comes from the patch server and is untrusted: it is bounded, and anything but these
// three lines with well-formed values is not a signature.
#pragma once

#include "kernel/PublisherKey.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace VexaPatch {

struct CatalogueSignature
{
    static constexpr char FILE_NAME[] = "patches.txt.sig";
    // Largest signature file read; a real one has about 240 bytes.
    static constexpr size_t MAX_FILE_SIZE = 4096;

    std::string m_signerKey; // raw public key
    std::string m_signature;

    // Signs the catalogue's bytes with a key pair; false without a private key.
    static bool Sign(const VexaUtil::PublisherKey& key, std::string_view catalogue,
                     CatalogueSignature& signature);
    // True when the signature is the named signer's signature of these catalogue bytes (whether
    // that signer is trusted is the caller's question).
    bool Verify(std::string_view catalogue) const;

    std::string Format() const;
    // False when the text is not a signature file as above.
    static bool Parse(std::string_view text, CatalogueSignature& signature);
};

} // namespace VexaPatch
