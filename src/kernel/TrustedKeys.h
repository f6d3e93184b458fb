// The publishers whose patches this installation accepts: public keys in PEM files "*.pub" in the
// folder "trusted-keys" of the platform root, which an administrator installs with the product.
//
// Verification is enforced as soon as the folder holds a ".pub" file, even one that cannot be
// read, or when the folder exists but cannot be listed: a damaged or unreadable key never turns the
// checks off. With no such file, nothing is verified.
#pragma once

#include "kernel/PublisherKey.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace VexaUtil {

class TrustedKeys
{
public:
    static constexpr char FOLDER[] = "trusted-keys";
    static constexpr char EXTENSION[] = ".pub";
    // Key files read at most; further files only count for enforcement.
    static constexpr size_t MAX_KEYS = 256;

    struct Key
    {
        std::string m_fileName; // "publisher.pub"
        PublisherKey m_key;
    };

    // $VEXA_ROOT/trusted-keys (see PlatformRoot).
    static std::string DefaultFolder();

    // Reads the keys of a folder, replacing what was loaded before.
    void Load(const std::string& folder);

    bool IsEnforced() const { return m_enforced; }
    const std::string& GetFolder() const { return m_folder; }
    const std::vector<Key>& GetKeys() const { return m_keys; }
    // One line per key file that could not be used.
    const std::vector<std::string>& GetProblems() const { return m_problems; }

    // The trusted key with these raw public bytes, or null.
    const Key* Find(std::string_view rawPublic) const;

private:
    std::string m_folder;
    bool m_enforced = false;
    std::vector<Key> m_keys;
    std::vector<std::string> m_problems;
};

} // namespace VexaUtil
