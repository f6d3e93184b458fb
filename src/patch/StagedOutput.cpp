/*
 * Claims a temporary file beside the final path at construction and lets the caller write it.
 * Commit replaces the final file with it, and the destructor deletes the temporary file unless
 * Commit succeeded.
 */
#include "patch/StagedOutput.h"

#include "kernel/FileUtil.h"
#include "platform/FileReplace.h"
#include "platform/SystemPath.h"

namespace VexaPatch {

namespace {

constexpr int CLAIM_ATTEMPTS = 100;

} // namespace

StagedOutput::StagedOutput(const std::wstring& finalPath) : m_final(finalPath)
{
    const size_t slash = finalPath.find_last_of(L"/\\");
    // "out/a.bin" gives "out/"; a bare "a.bin" gives ".".
    const std::wstring folder = slash == std::wstring::npos ? L"." : finalPath.substr(0, slash + 1);
    // Up to 100 names are tried; when none can be created the path stays empty and Commit fails.
    for (int attempt = 0; attempt < CLAIM_ATTEMPTS; ++attempt) {
        const std::wstring candidate = VexaUtil::MakeTempFileName(folder);
        if (VexaUtil::CreateNewFile(candidate)) {
            m_temporary = candidate;
            return;
        }
    }
}

StagedOutput::~StagedOutput()
{
    if (!m_committed && !m_temporary.empty())
        VexaUtil::DeleteFile(m_temporary);
}

bool StagedOutput::Commit()
{
    // ReplaceFile returns 0 on success; on failure m_committed stays false and the destructor
    // removes the temporary file.
    m_committed = !m_temporary.empty() &&
                  OS::ReplaceFile(OS::ToSystemPath(m_temporary), OS::ToSystemPath(m_final)) == 0;
    return m_committed;
}

} // namespace VexaPatch
