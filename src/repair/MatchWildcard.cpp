#include "repair/MatchWildcard.h"

namespace VexaPatch {

bool MatchWildcard(const std::wstring& pattern, const std::wstring& text)
{
    // Greedy scan with one remembered star: on a mismatch the last "*" takes one more character
    // and the rest of the pattern is tried from there. Linear in practice, never exponential.
    size_t p = 0;
    size_t t = 0;
    size_t star = std::wstring::npos;
    size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::wstring::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') {
        ++p;
    }
    return p == pattern.size();
}

bool IsExcluded(const std::set<std::wstring>& patterns, const std::wstring& relativePath)
{
    for (const std::wstring& pattern : patterns) {
        if (MatchWildcard(pattern, relativePath)) {
            return true;
        }
    }
    return false;
}

} // namespace VexaPatch
