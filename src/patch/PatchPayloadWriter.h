// Builds a standalone patcher: a program with a patch payload appended (format in
// PayloadFormat.h).
#pragma once

#include <string>
#include <vector>

namespace VexaUtil {
class PublisherKey;
}

namespace VexaPatch {

// One step of a payload: the archive that turns `m_sourceBuild` into `m_targetBuild`, and the
// installed file (`m_checkPath`, relative, "\" separators) whose MD5 `m_checkChecksum`
// identifies the source build.
struct PayloadStep
{
    std::string m_sourceBuild;
    std::string m_targetBuild;
    std::string m_checkPath;
    std::string m_checkChecksum;
    std::wstring m_archivePath;
};

// Writes `outputPath`: the bytes of `programPath`, zeros up to the next multiple of
// PAYLOAD_ALIGNMENT, the header, the archives in step order and the directory. False, with a
// one-line reason in `error` and no output file left, when a text does not fit its field, a
// check path would leave the installation, a file cannot be read or written, or the result
// would reach 4 GiB. With a signing key (a key pair), the payload carries its signature
// (PayloadSignature.h) between the archives and the directory. Any thread.
bool WritePatchPayload(const std::wstring& programPath, const std::wstring& outputPath,
                       const std::vector<PayloadStep>& steps, std::wstring& error,
                       const VexaUtil::PublisherKey* signingKey = nullptr);

} // namespace VexaPatch
