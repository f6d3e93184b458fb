/*
 * Signs, checks, writes and reads the detached catalogue signature. Sign and Verify both work on
 * Message, which is the domain line followed by the catalogue bytes, so a signature made by one is
 * accepted only by the other. Format writes the three "name: value" lines, and Parse accepts
 * exactly those three names, each appearing once, with hex values of the expected lengths. Sign
 * and Parse build into a local object and overwrite the caller's signature only when they succeed.
 */
#include "net/CatalogueSignature.h"

#include "kernel/HexText.h"

#include <map>

namespace VexaPatch {

namespace {

// Keeps a catalogue signature from being taken for a signature of anything else.
constexpr char CATALOGUE_SIGNATURE_DOMAIN[] = "vexa patch catalogue signature 1\n";
// Written by Format, and the only value Parse accepts for signature-scheme.
constexpr char SCHEME[] = "ed25519";

std::string Message(std::string_view catalogue)
{
    std::string message(CATALOGUE_SIGNATURE_DOMAIN);
    message.append(catalogue);
    return message;
}

// The trailing '\r' is stripped too, so a file with CRLF line ends parses the same as one with LF.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool CatalogueSignature::Sign(const VexaUtil::PublisherKey& key, std::string_view catalogue,
                              CatalogueSignature& signature)
{
    CatalogueSignature made;
    made.m_signerKey = key.RawPublic();
    // RawPublic gives an empty string for a key with no usable public part, and that fails before
    // anything is signed.
    if (made.m_signerKey.empty() || !key.Sign(Message(catalogue), made.m_signature))
        return false;
    signature = std::move(made);
    return true;
}

bool CatalogueSignature::Verify(std::string_view catalogue) const
{
    VexaUtil::PublisherKey signer;
    // A signer key that cannot be rebuilt from its raw bytes fails here, before any signature
    // check is attempted.
    return VexaUtil::PublisherKey::FromRawPublic(m_signerKey, signer) &&
           signer.Verify(Message(catalogue), m_signature);
}

std::string CatalogueSignature::Format() const
{
    return std::string("signature-scheme: ") + SCHEME + "\nsigner-key: " + VexaUtil::ToHexText(m_signerKey) +
           "\nsignature: " + VexaUtil::ToHexText(m_signature) + "\n";
}

bool CatalogueSignature::Parse(std::string_view text, CatalogueSignature& signature)
{
    // Oversized input is rejected before any of it is split or copied.
    if (text.size() > MAX_FILE_SIZE)
        return false;
    // std::less<> lets find below look names up by string literal without building a std::string.
    std::map<std::string, std::string, std::less<>> fields;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        // For "a: b\nc", end is 4 and five characters go, leaving "c"; a last line without '\n'
        // takes the rest of the text.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty())
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return false;
        const std::string name(Trim(line.substr(0, colon)));
        if (!fields.emplace(name, std::string(Trim(line.substr(colon + 1)))).second)
            return false; // a second value for a name: not something we wrote
    }
    CatalogueSignature parsed;
    const auto scheme = fields.find("signature-scheme");
    const auto key = fields.find("signer-key");
    const auto value = fields.find("signature");
    // Requiring size 3 along with the three names rejects any extra name; each hex value is read
    // with the byte count its field must have.
    if (fields.size() != 3 || scheme == fields.end() || scheme->second != SCHEME || key == fields.end() ||
        value == fields.end() ||
        !VexaUtil::FromHexText(key->second, VexaUtil::PublisherKey::PUBLIC_KEY_SIZE, parsed.m_signerKey) ||
        !VexaUtil::FromHexText(value->second, VexaUtil::PublisherKey::SIGNATURE_SIZE, parsed.m_signature))
        return false;
    signature = std::move(parsed);
    return true;
}

} // namespace VexaPatch
