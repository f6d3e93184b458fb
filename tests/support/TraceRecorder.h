// Records the developer trace while it exists (every line traced to the observers, which is every
// line of Trace and TraceA), for tests of diagnostic lines.
#pragma once

#include "kernel/VexaSystemLogObserver.h"

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class TraceRecorder : public VexaUtil::VexaSystemLogObserver
{
public:
    TraceRecorder();
    ~TraceRecorder() override;

    void Notify(const std::wstring& text) override;
    // The lines so far, narrowed byte by byte, without their line feed.
    std::vector<std::string> Lines() const;
    // Whether some line starts with prefix.
    bool HasLineStartingWith(const std::string& prefix) const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace TestSupport
