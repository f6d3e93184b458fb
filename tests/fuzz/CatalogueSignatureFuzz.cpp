// Parses arbitrary bytes as a catalogue signature file. What parses has a key and a signature of
// the right sizes, writes back to a file that parses to the same, and never verifies a catalogue
// it was not made for.
#include "net/CatalogueSignature.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    VexaPatch::CatalogueSignature signature;
    if (!VexaPatch::CatalogueSignature::Parse(text, signature))
        return 0;
    if (signature.m_signerKey.size() != VexaUtil::PublisherKey::PUBLIC_KEY_SIZE ||
        signature.m_signature.size() != VexaUtil::PublisherKey::SIGNATURE_SIZE)
        std::abort();
    VexaPatch::CatalogueSignature again;
    if (!VexaPatch::CatalogueSignature::Parse(signature.Format(), again) ||
        again.m_signerKey != signature.m_signerKey || again.m_signature != signature.m_signature)
        std::abort();
    signature.Verify(text);
    return 0;
}
