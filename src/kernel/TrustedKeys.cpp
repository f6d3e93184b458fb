/*
 * Loads the trusted public keys from a folder and looks them up by their raw public bytes. Load
 * first resets every field, so calling it again replaces the previous result. It collects the
 * entries ending in ".pub", sorts them, and reads up to MAX_KEYS of them through
 * PublisherKey::LoadPublic, recording one problem line per failure. Find then does a linear search
 * over the loaded keys.
 */
#include "kernel/TrustedKeys.h"

#include "platform/PlatformRoot.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace VexaUtil {

std::string TrustedKeys::DefaultFolder()
{
    return OS::PlatformPath(FOLDER);
}

void TrustedKeys::Load(const std::string& folder)
{
    m_folder = folder;
    m_enforced = false;
    m_keys.clear();
    m_problems.clear();

    namespace fs = std::filesystem;
    std::error_code code;
    // The error_code overloads are used throughout, so listing failures end up in m_problems
    // instead of throwing.
    fs::directory_iterator it(folder, code);
    if (code) {
        // Only a folder that is not there means "no trusted keys".
        if (code != std::errc::no_such_file_or_directory && code != std::errc::not_a_directory) {
            m_enforced = true;
            m_problems.push_back("cannot list " + folder + ": " + code.message());
        }
        return;
    }
    std::vector<fs::path> files;
    for (const fs::directory_iterator end; it != end; it.increment(code)) {
        const fs::path& path = it->path();
        // The comparison is case-sensitive, so "key.PUB" is skipped. A file named just ".pub" has
        // an empty extension and is skipped too.
        if (path.extension() == EXTENSION)
            files.push_back(path);
    }
    if (code) {
        m_enforced = true;
        m_problems.push_back("cannot list " + folder + ": " + code.message());
    }
    // Sorting makes the load order, and which files fall past MAX_KEYS, independent of the order
    // the directory lists them in.
    std::sort(files.begin(), files.end());
    // Every ".pub" entry turns enforcement on, including ones past the cap and ones that fail to
    // load.
    m_enforced = m_enforced || !files.empty();
    for (const fs::path& path : files) {
        // Only keys that loaded use up a slot. With 3 broken files, reading stops at the 256th
        // good key, not at the 256th file.
        if (m_keys.size() == MAX_KEYS) {
            m_problems.push_back("more than " + std::to_string(MAX_KEYS) +
                                 " key files; the rest are ignored");
            break;
        }
        Key key;
        key.m_fileName = path.filename().string();
        std::string error;
        if (PublisherKey::LoadPublic(path.string(), key.m_key, error))
            m_keys.push_back(std::move(key));
        else
            m_problems.push_back(error);
    }
}

const TrustedKeys::Key* TrustedKeys::Find(std::string_view rawPublic) const
{
    for (const Key& key : m_keys) {
        // When two files hold the same key, the one whose path sorts first is returned.
        if (key.m_key.RawPublic() == rawPublic)
            return &key;
    }
    return nullptr;
}

} // namespace VexaUtil
