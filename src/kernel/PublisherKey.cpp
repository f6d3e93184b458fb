/*
 * Makes, loads, saves and uses Ed25519 keys through OpenSSL; a PublisherKey owns one EVP_PKEY and
 * a flag telling whether it holds the private half. Keys come from generation, from size-capped
 * PEM files read whole into memory, or from raw public bytes. They are written as PEM, only into
 * files that do not exist yet. Messages are signed and verified whole, in one call. Generate,
 * Load, FromRawPublic, Sign and Verify clear the thread's OpenSSL error queue on every return. The
 * factories replace the target key only on success and leave it untouched on failure.
 */
#include "kernel/PublisherKey.h"

#include "kernel/SHA256Digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace VexaUtil {

namespace {

struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct DigestContextFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// Asks fread for one byte more than the cap, so a file that is too large shows up as a read longer
// than the cap rather than being silently cut.
bool ReadKeyFile(const std::string& path, std::string& text, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    text.assign(PublisherKey::MAX_KEY_FILE_SIZE + 1, '\0');
    const size_t got = std::fread(text.data(), 1, text.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    if (got > PublisherKey::MAX_KEY_FILE_SIZE) {
        error = path + " is too large for a key file";
        return false;
    }
    // Keeps only the bytes read; an empty file gives empty text, which the PEM parse in Load then
    // rejects.
    text.resize(got);
    return true;
}

// Writes the text into a file that did not exist, never through a symbolic link.
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode, std::string& error)
{
    // O_EXCL makes the open fail when the path already exists, and O_NOFOLLOW refuses a final
    // symbolic link, so an existing key is never overwritten.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // Short writes carry on from `done`; EINTR retries, while an error or a zero-byte write leaves
    // the loop with `done` short of the size.
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += static_cast<size_t>(wrote);
    }
    // fsync runs only once every byte is written, because && stops at the first false.
    const bool complete = done == text.size() && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!complete || !closed) {
        error = "cannot write " + path;
        // Removing the partial file lets a later attempt with O_EXCL create it again.
        unlink(path.c_str());
        return false;
    }
    return true;
}

// OpenSSL keeps the reasons of failures in a queue per thread, which the TLS code of the transfer
// client on the same thread would otherwise find later.
struct ErrorQueueCleaner
{
    ~ErrorQueueCleaner() { ERR_clear_error(); }
};

bool IsEd25519(EVP_PKEY* key)
{
    // A failed parse leaves the key null, so this one test covers both a missing key and a key of
    // another type.
    return key != nullptr && EVP_PKEY_get_id(key) == EVP_PKEY_ED25519;
}

} // namespace

PublisherKey::PublisherKey() = default;

PublisherKey::~PublisherKey()
{
    EVP_PKEY_free(m_key);
}

// The source keeps no key and no private flag, so its destructor frees nothing.
PublisherKey::PublisherKey(PublisherKey&& other) noexcept
    : m_key(std::exchange(other.m_key, nullptr)), m_private(std::exchange(other.m_private, false))
{
}

PublisherKey& PublisherKey::operator=(PublisherKey&& other) noexcept
{
    // Without the self-check, a self-move would free the key and then keep the freed pointer.
    if (this != &other) {
        EVP_PKEY_free(m_key);
        m_key = std::exchange(other.m_key, nullptr);
        m_private = std::exchange(other.m_private, false);
    }
    return *this;
}

bool PublisherKey::Generate(PublisherKey& key)
{
    const ErrorQueueCleaner cleaner;
    EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (made == nullptr)
        return false;
    // Assigning a fresh object frees whatever key `key` held before it takes the new one.
    key = PublisherKey();
    key.m_key = made;
    key.m_private = true;
    return true;
}

bool PublisherKey::LoadPrivate(const std::string& path, PublisherKey& key, std::string& error)
{
    return Load(path, true, key, error);
}

bool PublisherKey::LoadPublic(const std::string& path, PublisherKey& key, std::string& error)
{
    return Load(path, false, key, error);
}

bool PublisherKey::Load(const std::string& path, bool asPrivate, PublisherKey& key, std::string& error)
{
    const ErrorQueueCleaner cleaner;
    std::string text;
    if (!ReadKeyFile(path, text, error))
        return false;
    // The BIO is declared after `text`, so it is destroyed first and never outlives the buffer it
    // reads.
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    EVP_PKEY* loaded = nullptr;
    if (bio)
        loaded = asPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                           : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (!IsEd25519(loaded)) {
        EVP_PKEY_free(loaded);
        error = path + " holds no Ed25519 " + (asPrivate ? "private" : "public") + " key in PEM form";
        return false;
    }
    key = PublisherKey();
    key.m_key = loaded;
    // A private PEM key also carries its public half, so a key loaded this way can verify as well
    // as sign.
    key.m_private = asPrivate;
    return true;
}

bool PublisherKey::FromRawPublic(std::string_view raw, PublisherKey& key)
{
    const ErrorQueueCleaner cleaner;
    if (raw.size() != PUBLIC_KEY_SIZE)
        return false;
    EVP_PKEY* made = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    if (made == nullptr)
        return false;
    key = PublisherKey();
    // m_private stays false from the fresh object, so Sign refuses a key made from raw bytes.
    key.m_key = made;
    return true;
}

bool PublisherKey::SavePrivate(const std::string& path, std::string& error) const
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The private flag is tested first; with no cipher the key is written unencrypted, with mode
    // 0600 below.
    if (!m_private || !bio ||
        PEM_write_bio_PrivateKey(bio.get(), m_key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        error = "no private key to write";
        return false;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // BIO_get_mem_data points into the BIO's own buffer, so the text is copied into a string
    // before the BIO is freed.
    return WriteNewFile(path, std::string(data, static_cast<size_t>(size)), 0600, error);
}

bool PublisherKey::SavePublic(const std::string& path, std::string& error) const
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (m_key == nullptr || !bio || PEM_write_bio_PUBKEY(bio.get(), m_key) != 1) {
        error = "no public key to write";
        return false;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return WriteNewFile(path, std::string(data, static_cast<size_t>(size)), 0644, error);
}

std::string PublisherKey::RawPublic() const
{
    std::string raw(PUBLIC_KEY_SIZE, '\0');
    size_t size = raw.size();
    // An empty result stands for no key, a failed read or an unexpected length.
    if (m_key == nullptr ||
        EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 ||
        size != PUBLIC_KEY_SIZE)
        return std::string();
    return raw;
}

std::string PublisherKey::Fingerprint() const
{
    return FingerprintOf(RawPublic());
}

std::string PublisherKey::FingerprintOf(std::string_view rawPublic)
{
    // The fingerprint is the raw public bytes hashed with SHA-256, written in hex after the
    // "SHA256:" prefix.
    return "SHA256:" + SHA256Digest::ToHex(SHA256Digest::OfBytes(rawPublic));
}

bool PublisherKey::Sign(std::string_view message, std::string& signature) const
{
    const ErrorQueueCleaner cleaner;
    DigestContextPtr context(EVP_MD_CTX_new());
    // Ed25519 is signed in one call with no separate digest, hence the null digest given to the
    // init.
    if (!m_private || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key) != 1)
        return false;
    std::string made(SIGNATURE_SIZE, '\0');
    // `size` passes the buffer length in and receives the signature length back.
    size_t size = made.size();
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(made.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != SIGNATURE_SIZE)
        return false;
    // `signature` changes only when signing succeeded.
    signature = std::move(made);
    return true;
}

bool PublisherKey::Verify(std::string_view message, std::string_view signature) const
{
    const ErrorQueueCleaner cleaner;
    DigestContextPtr context(EVP_MD_CTX_new());
    // m_private is not tested, so a public or a private key can verify; a signature of the wrong
    // size fails before OpenSSL sees it.
    if (m_key == nullptr || signature.size() != SIGNATURE_SIZE || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, m_key) != 1)
        return false;
    // Only 1 means a match; EVP_DigestVerify returns 0 for a mismatch and a negative value for
    // errors.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

} // namespace VexaUtil
