/*
 * Builds segment keys and splits them back into a path and an index, refusing index text that is
 * malformed or too large.
 */
#include "repair/SegmentKey.h"

namespace VexaPatch {

std::wstring MakeSegmentKey(const std::wstring& path, uint64_t index)
{
    std::wstring digits = std::to_wstring(index);
    // Pads the index to three digits, so 7 gives "#007" while 1234 stays "#1234".
    if (digits.size() < 3) {
        digits.insert(0, 3 - digits.size(), L'0');
    }
    return path + L"#" + digits;
}

SegmentKeyParts ParseSegmentKey(const std::wstring& key)
{
    SegmentKeyParts parts;
    const size_t hash = key.rfind(L'#');
    const size_t separator = key.find_last_of(L"/\\");
    // A separator after the "#" means the "#" belongs to a folder name: "a#1\b" keeps the whole
    // key as its path, with no valid index.
    if (hash == std::wstring::npos || (separator != std::wstring::npos && separator > hash)) {
        parts.path = key;
        return parts;
    }
    parts.path = key.substr(0, hash);
    size_t at = hash + 1;
    if (at < key.size() && key[at] == L'+') {
        ++at;
    }
    if (at == key.size()) {
        return parts;
    }
    uint64_t index = 0;
    for (; at < key.size(); ++at) {
        const wchar_t c = key[at];
        if (c < L'0' || c > L'9') {
            return parts;
        }
        index = index * 10 + uint64_t(c - L'0');
        // Checking after every digit stops a long run of digits before it can overflow.
        if (index > MAX_SEGMENT_INDEX) {
            return parts;
        }
    }
    parts.index = index;
    parts.indexValid = true;
    return parts;
}

} // namespace VexaPatch
