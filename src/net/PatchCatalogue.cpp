/*
 * Turns catalogue text into records keyed by source build and writes records back as catalogue
 * text. Parse feeds lines from the line reader into runs of non-empty lines; AddRecord makes
 * fields of each run with ParseRecordLines, requires the four keys, makes the data URL absolute
 * and stores the PatchRecord. FormatRecord writes "key: value" lines that ParseRecordLines reads
 * back as the same fields, as long as no value has spaces at its ends or enclosing double quotes.
 */
#include "net/PatchCatalogue.h"

#include "kernel/FileUtil.h"
#include "kernel/TextConversion.h"
#include "kernel/VexaLineReader.h"

namespace VexaPatch {

namespace {

std::string StripSpaces(const std::string& text)
{
    // Only the space character is stripped; tabs and other whitespace stay part of the text.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string Lowercase(std::string text)
{
    // Lowercases ASCII letters only, whatever the C locale is.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    // prefix is given in lowercase; a text shorter than the prefix is false.
    return text.size() >= prefix.size() && Lowercase(text.substr(0, prefix.size())) == prefix;
}

const std::string* Field(const std::map<std::string, std::string>& fields, const char* key)
{
    const auto found = fields.find(key);
    // A key present with an empty value counts as missing, so a line "source-version:" makes the
    // record invalid.
    if (found == fields.end() || found->second.empty())
        return nullptr;
    return &found->second;
}

} // namespace

bool PatchCatalogue::ParseRecordLines(const std::vector<std::string>& lines,
                                      std::map<std::string, std::string>& fields)
{
    fields.clear();
    for (const std::string& raw : lines) {
        const std::string line = StripSpaces(raw);
        if (line.empty())
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        std::string value = StripSpaces(line.substr(colon + 1));
        // Only one pair of quotes is removed, and a value that is a lone quote character stays as
        // it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // The key is stripped again because spaces may stand before the colon.
        fields[Lowercase(StripSpaces(line.substr(0, colon)))] = value;
    }
    return true;
}

bool PatchCatalogue::IsAbsoluteDataURL(const std::string& url)
{
    return StartsWithNoCase(url, "ftp://") || StartsWithNoCase(url, "http://");
}

bool PatchCatalogue::AddRecord(const std::vector<std::string>& lines, const std::wstring& serverURL)
{
    std::map<std::string, std::string> fields;
    if (!ParseRecordLines(lines, fields))
        return false;
    const std::string* source = Field(fields, KEY_SOURCE);
    const std::string* target = Field(fields, KEY_TARGET);
    const std::string* program = Field(fields, KEY_PROGRAM_URL);
    const std::string* data = Field(fields, KEY_DATA_URL);
    if (source == nullptr || target == nullptr || program == nullptr || data == nullptr)
        return false;

    PatchRecord record;
    record.targetBuild = *target;
    record.patchProgramURL = VexaUtil::ToWide(*program);
    record.patchDataURL = VexaUtil::ToWide(*data);
    // A relative name such as "step.zip" is joined to serverURL with JoinPath.
    if (!IsAbsoluteDataURL(*data))
        record.patchDataURL = VexaUtil::JoinPath(serverURL, record.patchDataURL);
    // Optional: read directly, so a digest line with an empty value stores an empty digest, the
    // same as none.
    if (const auto digest = fields.find(KEY_DATA_SHA256); digest != fields.end())
        record.patchDataSHA256 = digest->second;
    // A later record for the same source build replaces the earlier one.
    m_records[*source] = std::move(record);
    return true;
}

bool PatchCatalogue::Parse(VexaDataBuffer& buffer, const std::wstring& serverURL)
{
    // The first test keeps the unsigned subtraction from wrapping: with size 100 and position 120
    // the remainder would otherwise be huge.
    if (buffer.GetPosition() > buffer.GetSize() || buffer.GetSize() - buffer.GetPosition() > MAX_CATALOGUE_SIZE)
        return false;
    VexaLineReader reader(buffer);
    std::vector<std::string> record;
    bool anyValid = false;
    for (;;) {
        std::string line;
        reader.ReadLine(line);
        // Checked after every ReadLine: VEXARESULT_FAILED means an over-long line, any other
        // nonzero result ends the loop once the line just read has been used.
        const VEXARESULT end = reader.GetFirstError();
        if (end == VEXARESULT_FAILED) {
            // A line beyond the reader's bound: the record it belongs to is not trusted.
            record.clear();
            break;
        }
        // An empty line closes the current record; several empty lines in a row leave empty runs,
        // which are skipped.
        if (line.empty()) {
            if (!record.empty() && AddRecord(record, serverURL))
                anyValid = true;
            record.clear();
        } else {
            record.push_back(std::move(line));
        }
        if (end != VEXARESULT_OK)
            break;
    }
    // The last record needs no empty line after it.
    if (!record.empty() && AddRecord(record, serverURL))
        anyValid = true;
    // Invalid records do not make Parse fail as long as one valid record was found in this buffer.
    return anyValid;
}

const PatchRecord* PatchCatalogue::Find(const std::string& sourceBuild) const
{
    const auto found = m_records.find(sourceBuild);
    return found == m_records.end() ? nullptr : &found->second;
}

std::string PatchCatalogue::FormatRecord(const std::string& sourceBuild, const std::string& targetBuild,
                                         const std::string& programURL, const std::string& dataURL,
                                         const std::string& dataSHA256)
{
    std::string text;
    // Fixed order: the four required keys, then the optional digest.
    for (const auto& [key, value] : {std::pair<const char*, const std::string&>{KEY_SOURCE, sourceBuild},
                                     {KEY_TARGET, targetBuild},
                                     {KEY_PROGRAM_URL, programURL},
                                     {KEY_DATA_URL, dataURL}})
        text += std::string(key) + ": " + value + "\n";
    if (!dataSHA256.empty())
        text += std::string(KEY_DATA_SHA256) + ": " + dataSHA256 + "\n";
    // The closing empty line separates this record from the next when records are appended one
    // after another.
    return text + "\n";
}

} // namespace VexaPatch
