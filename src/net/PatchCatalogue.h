// The patch catalogue "patches.txt" that a patch server publishes next to its archives.
//
// The file is 8-bit text. Records are runs of non-empty lines, separated by lines of zero
// characters. Inside a record every line, stripped of spaces at both ends, is ignored when it is
// then empty and is otherwise "key: value" (key before the first ":", both stripped of spaces, key
// lowercased, one pair of enclosing double quotes taken off the value; a later key replaces an
// earlier one). A line without ":" spoils its record. A record needs non-empty "source-version",
// "target-version", "patch-exe-url" and "patch-data-url"; other keys are ignored, so the format can
// grow. A data URL is absolute when it starts with "ftp://" or "http://" (any letter case),
// otherwise it is joined to the server's URL. Later records replace earlier ones of the same source
// build.
//
// The catalogue is untrusted: it is refused when larger than MAX_CATALOGUE_SIZE, and a line longer
// than the line reader's bound ends the parse without the record it belongs to.
#pragma once

#include "kernel/VexaDataBuffer.h"
#include "net/PatchRecord.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace VexaPatch {

class PatchCatalogue
{
public:
    // Name of the catalogue on every server.
    static constexpr char FILE_NAME[] = "patches.txt";
    // Largest catalogue read; a real one holds a few hundred bytes per step.
    static constexpr uint64_t MAX_CATALOGUE_SIZE = 4 * 1024 * 1024;

    // Key and value pairs of one record, in the catalogue's spelling of the keys.
    static constexpr char KEY_SOURCE[] = "source-version";
    static constexpr char KEY_TARGET[] = "target-version";
    static constexpr char KEY_PROGRAM_URL[] = "patch-exe-url";
    static constexpr char KEY_DATA_URL[] = "patch-data-url";
    // Optional: the archive's SHA-256 in hexadecimal, which a signed catalogue vouches for.
    static constexpr char KEY_DATA_SHA256[] = "patch-data-sha256";

    // Reads the buffer from its position to its end and stores every valid record, each data URL
    // made absolute against `serverURL`. True when at least one record of this buffer was valid.
    // Records stored by earlier calls stay unless replaced. More than MAX_CATALOGUE_SIZE bytes
    // after the position: nothing is read, false.
    bool Parse(VexaDataBuffer& buffer, const std::wstring& serverURL);

    // The record for a source build (exact, case-sensitive), or null.
    const PatchRecord* Find(const std::string& sourceBuild) const;

    const std::map<std::string, PatchRecord>& Records() const { return m_records; }
    void Clear() { m_records.clear(); }

    // The keys and values of a record's lines; false when a line has no ":". Keys lowercased, later
    // keys replacing earlier ones.
    static bool ParseRecordLines(const std::vector<std::string>& lines, std::map<std::string, std::string>& fields);

    // True when the data URL names its own server ("ftp://" or "http://", any letter case).
    static bool IsAbsoluteDataURL(const std::string& url);

    // One record as the catalogue writes it, followed by an empty line; the digest line only when
    // `dataSHA256` is not empty.
    static std::string FormatRecord(const std::string& sourceBuild, const std::string& targetBuild,
                                    const std::string& programURL, const std::string& dataURL,
                                    const std::string& dataSHA256 = std::string());

private:
    // Stores the record when its fields are complete; true when it was valid.
    bool AddRecord(const std::vector<std::string>& lines, const std::wstring& serverURL);

    std::map<std::string, PatchRecord> m_records;
};

} // namespace VexaPatch
