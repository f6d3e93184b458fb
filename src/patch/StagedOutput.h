// An output file of the patch tool that is written under a temporary name beside its final name
// and put in place in one rename once it is complete, so that a failed or interrupted write never
// leaves a truncated file, nor destroys the file that was there. Any thread; one object per output.
#pragma once

#include <string>

namespace VexaPatch {

class StagedOutput
{
public:
    // Claims a fresh temporary name in the folder of `finalPath`; Claimed() tells whether it could.
    explicit StagedOutput(const std::wstring& finalPath);
    // Removes the temporary file unless Commit succeeded.
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    bool Claimed() const { return !m_temporary.empty(); }
    // Where to write.
    const std::wstring& Path() const { return m_temporary; }
    // Renames the temporary file to the final name, replacing what is there. True when done.
    bool Commit();

private:
    std::wstring m_final;
    std::wstring m_temporary;
    bool m_committed = false;
};

} // namespace VexaPatch
