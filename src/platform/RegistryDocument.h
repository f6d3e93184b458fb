// The parsed contents of a registry file in Wine's format; used by the registry stand-in only.
// Parsing never fails: lines that are not understood are kept and written back unchanged.
// Not thread-safe; each operation of Registry works on a document of its own.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace OS {

class RegistryDocument
{
public:
    void Parse(const std::string& text);
    std::string Format() const;

    bool KeyExists(const std::wstring& key) const;
    // True when a section names the key itself (not only keys below it).
    bool HasSection(const std::wstring& key) const { return FindSection(key) != nullptr; }
    std::vector<std::wstring> Subkeys(const std::wstring& key) const;

    // The data text after "=" of a value (for example "dword:00000001" or "\"text\""); false when
    // the key or the value is missing.
    bool FindValueData(const std::wstring& key, const std::wstring& name, std::string& data) const;

    // Adds a section for the key unless one exists. `now` becomes the section's time stamp.
    void CreateKey(const std::wstring& key, std::time_t now);
    // Replaces or appends a value; false when the key does not exist.
    bool SetValueData(const std::wstring& key, const std::wstring& name, const std::string& data,
                      std::time_t now);
    // False when the key or value does not exist.
    bool DeleteValue(const std::wstring& key, const std::wstring& name);

    // Text in the file's quoting: "..." with Wine's escapes, ASCII only.
    static std::string QuoteString(const std::wstring& text);
    // Reads escaped text from `pos` up to the unescaped `terminator`, leaving `pos` after it.
    // False when the terminator is missing.
    static bool ReadEscaped(const std::string& line, size_t& pos, char terminator, std::wstring& out);
    // "a\\b\\" -> "a\b": drops empty parts so that "\" at either end does not matter.
    static std::wstring NormaliseKey(const std::wstring& key);

private:
    struct Section
    {
        std::wstring key;               // normalised
        std::string headerRest;         // what follows "]" on the header line (the time stamp)
        std::vector<std::string> lines; // values and metadata, continuation lines joined by "\n"
    };

    Section* FindSection(const std::wstring& key);
    const Section* FindSection(const std::wstring& key) const;
    static bool LineValueName(const std::string& line, std::wstring& name, size_t& dataStart);

    std::vector<std::string> m_preamble;
    std::vector<Section> m_sections;
};

} // namespace OS
