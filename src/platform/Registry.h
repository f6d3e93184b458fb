// The machine-wide registry (HKEY_LOCAL_MACHINE) stand-in: a text file in the registry file format
// that Wine uses, by default "system.reg" in the platform root.
//
//   WINE REGISTRY Version 2
//   [Software\\Moxen\\Products\\ZenthraSimulator] 1700000000
//   "ProductClass"="Zenthra"
//   "IsPatching"=dword:00000001
//
// Key paths are given with "\" between their parts ("SOFTWARE\Moxen\Products"; a trailing "\" is
// ignored). Key paths and value names are compared without regard to case. A key exists when a
// section names it or any key below it, as in Wine, where parents are implicit.
//
// Every read loads the file anew, so it sees what other processes wrote. Every write holds an
// advisory lock on the file while it reads, changes and replaces it (a new file renamed over the
// old one), so writers in several processes lose nothing and readers never see half a file. Lines
// the stand-in does not understand (other value types, Wine's metadata) are kept as they are.
//
// Writing needs permission to write the file itself, not only its directory: a read-only
// system.reg refuses every write, as a registry key refuses a process without the rights to it.
// All operations may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace OS {

class Registry
{
public:
    // The machine's registry: PlatformPath("system.reg"), looked up at construction.
    Registry();
    explicit Registry(std::string filePath);

    const std::string& FilePath() const { return m_filePath; }

    // False also when the file is missing or unreadable.
    bool KeyExists(const std::wstring& key) const;

    // Names of the direct subkeys, in the order of their names compared without regard to case
    // (the enumeration order of the registry). Empty when the key is missing.
    std::vector<std::wstring> Subkeys(const std::wstring& key) const;

    // Reads a text value ("text" or str(2):"text"). False when the key or value is missing or the
    // value holds another type. An empty name reads the key's default value.
    bool GetString(const std::wstring& key, const std::wstring& name, std::wstring& value) const;
    // Reads a dword value. False when missing or of another type.
    bool GetDword(const std::wstring& key, const std::wstring& name, uint32_t& value) const;

    // True when this process may replace the file: it can open the file for writing (or create it
    // when it is missing) and create files in its directory. Opening a key for writing asks this.
    bool MayWrite() const;

    // Creates the key and its parents; true when it exists afterwards. Needs MayWrite().
    bool CreateKey(const std::wstring& key);

    // Write a value into an existing key; false, changing nothing, when the key is missing or the
    // file cannot be written.
    bool SetString(const std::wstring& key, const std::wstring& name, const std::wstring& value);
    bool SetDword(const std::wstring& key, const std::wstring& name, uint32_t value);

    // Deletes a value; false when the key or the value is missing or the file cannot be written.
    bool DeleteValue(const std::wstring& key, const std::wstring& name);

private:
    std::string m_filePath;
};

} // namespace OS
