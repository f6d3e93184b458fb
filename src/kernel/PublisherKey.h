// A publisher's Ed25519 key (through OpenSSL's EVP interface): a key pair that signs patches, or a
// public key that checks them. Keys are kept in PEM files: the private key as PKCS#8, the public key
// as SubjectPublicKeyInfo, as `openssl genpkey -algorithm ed25519` and `openssl pkey -pubout` write
// them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace VexaUtil {

class PublisherKey
{
public:
    static constexpr size_t PUBLIC_KEY_SIZE = 32;
    static constexpr size_t SIGNATURE_SIZE = 64;
    // Largest key file read; a PEM Ed25519 key takes about a hundred bytes.
    static constexpr size_t MAX_KEY_FILE_SIZE = 16 * 1024;

    PublisherKey();
    ~PublisherKey();
    PublisherKey(PublisherKey&& other) noexcept;
    PublisherKey& operator=(PublisherKey&& other) noexcept;

    // A new random key pair.
    static bool Generate(PublisherKey& key);
    // Reads a private key (the pair) or a public key from a PEM file (UTF-8 path). False, with a
    // one-line reason, when the file cannot be read, is too large, or holds no Ed25519 key of that
    // kind.
    static bool LoadPrivate(const std::string& path, PublisherKey& key, std::string& error);
    static bool LoadPublic(const std::string& path, PublisherKey& key, std::string& error);
    // A public key from its 32 raw bytes.
    static bool FromRawPublic(std::string_view raw, PublisherKey& key);

    // Writes the private key (mode 0600) or the public key (mode 0644) as PEM into a new file; an
    // existing file is never replaced. False with a one-line reason.
    bool SavePrivate(const std::string& path, std::string& error) const;
    bool SavePublic(const std::string& path, std::string& error) const;

    bool IsValid() const { return m_key != nullptr; }
    bool HasPrivate() const { return m_private; }

    // The 32 raw bytes of the public key; empty when there is no key.
    std::string RawPublic() const;
    // What a person compares: "SHA256:" and the hexadecimal SHA-256 of the raw public key.
    std::string Fingerprint() const;
    static std::string FingerprintOf(std::string_view rawPublic);

    // The 64-byte signature of the message; false without a private key.
    bool Sign(std::string_view message, std::string& signature) const;
    // True when the signature is this key's signature of the message.
    bool Verify(std::string_view message, std::string_view signature) const;

private:
    static bool Load(const std::string& path, bool asPrivate, PublisherKey& key, std::string& error);

    evp_pkey_st* m_key = nullptr;
    bool m_private = false;
};

} // namespace VexaUtil
