// MD5 digests of whole files, as the patch lists and the payload directory record them.
#pragma once

#include <string>

namespace VexaPatch {

// Computes the MD5 digest (RFC 1321) of the whole content of the file at `path` ("/" or "\"
// separators) and stores it in `md5` as 32 lowercase hexadecimal digits, first digest byte first.
// False, with `md5` untouched, when the file cannot be opened or a read fails; true otherwise.
// Reads the file in large chunks. Any thread.
bool ComputeFileMD5(const std::wstring& path, std::wstring& md5);

} // namespace VexaPatch
