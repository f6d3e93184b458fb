// Whether a segment key that the repair server sent may be written into the installation.
#pragma once

#include <set>
#include <string>

namespace VexaPatch {

// True when the record for `key` may touch the installation at `root`: the key names a file strictly
// inside root (not empty, no leading separator, no ".." component, no ":" anywhere, which would be a
// drive or stream prefix on the product's home system, no control character), carries a segment index
// in its "#" suffix, its path is not excluded (the same relative patterns as the scan, which also name
// the checksum file), and no existing component of it below root is a symbolic link. "/" and "\" both
// separate. Any thread.
bool IsSafeRecordKey(const std::wstring& root, const std::wstring& key,
                     const std::set<std::wstring>& exclusions);

// The half of IsSafeRecordKey that needs no installation: the key's own spelling (a segment index,
// no leading separator, no "..", no ":", no control character, something to name). The repair
// server sends no record that a client would refuse for its spelling. Any thread.
bool IsPlainRecordKey(const std::wstring& key);

} // namespace VexaPatch
