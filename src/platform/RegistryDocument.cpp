/*
 * Parses registry text into a preamble and an ordered list of sections, and formats them back.
 * Each section holds a normalised key, the rest of its header line, and its value lines as raw
 * text. Names are decoded only to compare them, without regard to case, through Lower.
 * FindSection, KeyExists and Subkeys match on lowered normalised keys. CreateKey, SetValueData and
 * DeleteValue edit the sections in place, and the writers stamp headers with the time they are
 * given. Escape and ReadEscaped are the two directions of the quoting used in names and headers.
 */
#include "platform/RegistryDocument.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>

namespace OS {

namespace {

// Folds each character through towlower, so the result follows the current C locale.
std::wstring Lower(const std::wstring& text)
{
    std::wstring lower = text;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lower;
}

bool SameName(const std::wstring& a, const std::wstring& b)
{
    return Lower(a) == Lower(b);
}

// Accepts either case; -1 marks a non-digit, which ends a \x escape.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One character of raw text: UTF-8 when the bytes form a sequence, otherwise the byte itself.
wchar_t ReadRawChar(const std::string& line, size_t& pos)
{
    const auto lead = static_cast<unsigned char>(line[pos]);
    // The lead byte gives the count of continuation bytes: 0xC2 to 0xDF one, 0xE0 to 0xEF two,
    // 0xF0 to 0xF7 three.
    int extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    // A lone byte, or a sequence cut off by the line end, is taken as one character with the
    // byte's own value.
    if (lead < 0x80 || extra == 0 || pos + extra >= line.size()) {
        ++pos;
        return static_cast<wchar_t>(lead);
    }
    // For "é" as C3 A9: 0xC3 & 0x1F gives 0x03, then (0x03 << 6) | 0x29 gives 0xE9.
    uint32_t code = lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(line[pos + i]);
        // A bad continuation byte drops the whole sequence and consumes only the lead byte.
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return static_cast<wchar_t>(lead);
        }
        code = (code << 6) | (next & 0x3F);
    }
    pos += extra + 1;
    return static_cast<wchar_t>(code);
}

void AppendCodeUnit(std::wstring& out, uint32_t unit)
{
    // Wine stores UTF-16; join surrogate pairs into one character of our 32-bit wchar_t.
    if (unit >= 0xDC00 && unit <= 0xDFFF && !out.empty()) {
        const auto high = static_cast<uint32_t>(out.back());
        if (high >= 0xD800 && high <= 0xDBFF) {
            // For D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 gives 0x1F600.
            out.back() = static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
            return;
        }
    }
    out += static_cast<wchar_t>(unit);
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string current;
    for (char c : text) {
        if (c == '\n') {
            // Drops a CR so CRLF text splits like LF text. A final line without a newline is kept,
            // but nothing is added after a trailing newline.
            if (!current.empty() && current.back() == '\r')
                current.pop_back();
            lines.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        lines.push_back(current);
    return lines;
}

std::string TimeStamp(std::time_t now)
{
    // The leading blank separates the header's closing bracket from the seconds, giving "[Key]
    // 1234".
    return " " + std::to_string(static_cast<long long>(now));
}

} // namespace

std::wstring RegistryDocument::NormaliseKey(const std::wstring& key)
{
    std::wstring result;
    std::wstring part;
    // Empty parts are dropped, so leading, trailing and doubled backslashes vanish: "\A\\B\"
    // becomes "A\B".
    auto flush = [&] {
        if (!part.empty()) {
            if (!result.empty())
                result += L'\\';
            result += part;
            part.clear();
        }
    };
    for (wchar_t c : key) {
        if (c == L'\\')
            flush();
        else
            part += c;
    }
    flush();
    return result;
}

// Decodes text from pos up to the terminator and leaves pos just past it. Returns false when the
// line ends first, including on a trailing backslash.
bool RegistryDocument::ReadEscaped(const std::string& line, size_t& pos, char terminator, std::wstring& out)
{
    out.clear();
    while (pos < line.size()) {
        const char c = line[pos];
        if (c == terminator) {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += ReadRawChar(line, pos);
            continue;
        }
        if (++pos >= line.size())
            return false;
        const char e = line[pos++];
        switch (e) {
        case 'a':
            out += L'\a';
            break;
        case 'b':
            out += L'\b';
            break;
        case 'e':
            out += L'\x1b';
            break;
        case 'f':
            out += L'\f';
            break;
        case 'n':
            out += L'\n';
            break;
        case 'r':
            out += L'\r';
            break;
        case 't':
            out += L'\t';
            break;
        case 'v':
            out += L'\v';
            break;
        case 'x': {
            uint32_t unit = 0;
            int digits = 0;
            // Takes one to four hex digits as a UTF-16 code unit, so "\x41" gives "A"; with no
            // digits, the x stands for itself.
            while (digits < 4 && pos < line.size() && HexDigit(line[pos]) >= 0) {
                unit = unit * 16 + static_cast<uint32_t>(HexDigit(line[pos++]));
                ++digits;
            }
            if (digits == 0)
                out += L'x';
            else
                AppendCodeUnit(out, unit);
            break;
        }
        default:
            // Octal takes up to three digits in all: "\101" gives "A".
            if (e >= '0' && e <= '7') {
                uint32_t unit = static_cast<uint32_t>(e - '0');
                for (int i = 0; i < 2 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++i)
                    unit = unit * 8 + static_cast<uint32_t>(line[pos++] - '0');
                out += static_cast<wchar_t>(unit);
            } else {
                // Any other escaped character stands for itself, such as a quote or a backslash;
                // pos steps back so that ReadRawChar reads it whole.
                --pos;
                out += ReadRawChar(line, pos);
            }
        }
    }
    return false;
}

namespace {

// Escaped text without the quotes. `extra` is one more character that must be escaped (the "]"
// of a key name).
std::string Escape(const std::wstring& text, char extra)
{
    std::string out;
    char buffer[16];
    auto unit = [&](uint32_t u) {
        std::snprintf(buffer, sizeof buffer, "\\x%04x", u);
        out += buffer;
    };
    for (wchar_t wc : text) {
        const auto c = static_cast<uint32_t>(wc);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (extra != 0 && c == static_cast<uint32_t>(extra)) {
            // The extra character is written as a \x escape, so "]" becomes "\x005d" and cannot
            // end a section header early.
            unit(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else if (c > 0xFFFF && c <= 0x10FFFF) {
            // Characters beyond 16 bits become a surrogate pair: U+1F600 is written as
            // "\xd83d\xde00".
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            // Other control and non-ASCII characters become one code unit; values past U+10FFFF
            // become U+FFFD.
            unit(c > 0xFFFF ? 0xFFFD : c);
        }
    }
    return out;
}

} // namespace

std::string RegistryDocument::QuoteString(const std::wstring& text)
{
    return "\"" + Escape(text, 0) + "\"";
}

// Recognises "@=" as the default value (an empty name) and "name"= lines. dataStart indexes the
// first byte after "=". Any other line yields false.
bool RegistryDocument::LineValueName(const std::string& line, std::wstring& name, size_t& dataStart)
{
    size_t pos = 0;
    if (line.compare(0, 2, "@=") == 0) {
        name.clear();
        dataStart = 2;
        return true;
    }
    if (line.empty() || line[0] != '"')
        return false;
    pos = 1;
    if (!ReadEscaped(line, pos, '"', name) || pos >= line.size() || line[pos] != '=')
        return false;
    dataStart = pos + 1;
    return true;
}

void RegistryDocument::Parse(const std::string& text)
{
    m_preamble.clear();
    m_sections.clear();
    std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        // Hex data goes on over several lines, each but the last ending with "\".
        while (!line.empty() && line.back() == '\\' && line[0] != '[' && i + 1 < lines.size())
            line += "\n" + lines[++i];
        if (!line.empty() && line[0] == '[') {
            size_t pos = 1;
            std::wstring key;
            // headerRest keeps whatever follows the closing bracket, such as the time stamp. A
            // bracket line whose name never closes falls through as an ordinary line.
            if (ReadEscaped(line, pos, ']', key)) {
                m_sections.push_back({NormaliseKey(key), line.substr(pos), {}});
                continue;
            }
        }
        // Lines before the first section form the preamble, blank lines included. Blank lines
        // inside sections are dropped, and Format writes one blank line after each section.
        if (m_sections.empty())
            m_preamble.push_back(line);
        else if (!line.empty())
            m_sections.back().lines.push_back(line);
    }
}

std::string RegistryDocument::Format() const
{
    std::string out;
    if (m_preamble.empty()) {
        // With no preamble, a standard header is written so the output still starts as a registry
        // file.
        out += "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n";
    } else {
        for (const std::string& line : m_preamble)
            out += line + "\n";
        // Ensures a blank line between the preamble and the first section.
        if (!m_preamble.back().empty())
            out += "\n";
    }
    for (const Section& section : m_sections) {
        out += "[" + Escape(section.key, ']') + "]" + section.headerRest + "\n";
        for (const std::string& line : section.lines)
            out += line + "\n";
        out += "\n";
    }
    return out;
}

RegistryDocument::Section* RegistryDocument::FindSection(const std::wstring& key)
{
    const std::wstring wanted = Lower(NormaliseKey(key));
    for (Section& section : m_sections)
        if (Lower(section.key) == wanted)
            return &section;
    return nullptr;
}

const RegistryDocument::Section* RegistryDocument::FindSection(const std::wstring& key) const
{
    // Reuses the non-const lookup; nothing is changed through the returned pointer.
    return const_cast<RegistryDocument*>(this)->FindSection(key);
}

bool RegistryDocument::KeyExists(const std::wstring& key) const
{
    const std::wstring wanted = Lower(NormaliseKey(key));
    // The empty key is the root, which is reported as existing.
    if (wanted.empty())
        return true;
    for (const Section& section : m_sections) {
        const std::wstring name = Lower(section.key);
        // A key also exists when a section names a descendant: "A\B" is found for "a", but "AB" is
        // not, because of the backslash check.
        if (name == wanted || (name.size() > wanted.size() && name.compare(0, wanted.size(), wanted) == 0 &&
                               name[wanted.size()] == L'\\'))
            return true;
    }
    return false;
}

std::vector<std::wstring> RegistryDocument::Subkeys(const std::wstring& key) const
{
    const std::wstring parent = NormaliseKey(key);
    // For the root the prefix is empty, so the first part of every section's key is a subkey.
    const std::wstring prefix = parent.empty() ? std::wstring() : Lower(parent) + L"\\";
    std::vector<std::wstring> names;
    for (const Section& section : m_sections) {
        if (section.key.size() <= prefix.size() || Lower(section.key).compare(0, prefix.size(), prefix) != 0)
            continue;
        std::wstring child = section.key.substr(prefix.size());
        // Only the first part below the parent counts: for parent "A", section "A\B\C" gives "B".
        child = child.substr(0, child.find(L'\\'));
        // Duplicates are dropped without regard to case, keeping the spelling of the first section
        // met.
        const bool known = std::any_of(names.begin(), names.end(),
                                       [&](const std::wstring& n) { return SameName(n, child); });
        if (!known)
            names.push_back(child);
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const std::wstring& a, const std::wstring& b) { return Lower(a) < Lower(b); });
    return names;
}

// Yields the undecoded text after "=" on the first line that names the value.
bool RegistryDocument::FindValueData(const std::wstring& key, const std::wstring& name,
                                     std::string& data) const
{
    const Section* section = FindSection(key);
    if (section == nullptr)
        return false;
    for (const std::string& line : section->lines) {
        std::wstring lineName;
        size_t dataStart = 0;
        if (LineValueName(line, lineName, dataStart) && SameName(lineName, name)) {
            data = line.substr(dataStart);
            return true;
        }
    }
    return false;
}

// Adds only the named section; parents need none, because KeyExists counts them through their
// descendants. A duplicate or an empty key adds nothing.
void RegistryDocument::CreateKey(const std::wstring& key, std::time_t now)
{
    const std::wstring normal = NormaliseKey(key);
    if (normal.empty() || FindSection(normal) != nullptr)
        return;
    m_sections.push_back({normal, TimeStamp(now), {}});
}

bool RegistryDocument::SetValueData(const std::wstring& key, const std::wstring& name,
                                    const std::string& data, std::time_t now)
{
    if (!KeyExists(key))
        return false;
    // A key that exists only through its subkeys gets its own section first, so the value has
    // somewhere to go.
    CreateKey(key, now);
    Section* section = FindSection(key);
    if (section == nullptr)
        return false;
    // The default value is written as "@=", a named one as a quoted name; "Ver" with data
    // "dword:00000001" gives "Ver"=dword:00000001.
    const std::string line = (name.empty() ? std::string("@") : QuoteString(name)) + "=" + data;
    // Every write refreshes the section's time stamp, replacing whatever followed the header
    // bracket.
    section->headerRest = TimeStamp(now);
    // Replaces the first line with that name in place, which keeps the order of values; otherwise
    // the line is appended.
    for (std::string& existing : section->lines) {
        std::wstring lineName;
        size_t dataStart = 0;
        if (LineValueName(existing, lineName, dataStart) && SameName(lineName, name)) {
            existing = line;
            return true;
        }
    }
    section->lines.push_back(line);
    return true;
}

bool RegistryDocument::DeleteValue(const std::wstring& key, const std::wstring& name)
{
    // Only an explicit section holds values, so a key that exists only through its subkeys reports
    // false.
    Section* section = FindSection(key);
    if (section == nullptr)
        return false;
    for (auto it = section->lines.begin(); it != section->lines.end(); ++it) {
        std::wstring lineName;
        size_t dataStart = 0;
        if (LineValueName(*it, lineName, dataStart) && SameName(lineName, name)) {
            // Returns right after erase, so the invalidated iterator is never advanced; later
            // lines with the same name stay.
            section->lines.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace OS
