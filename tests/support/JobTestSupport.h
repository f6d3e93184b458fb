// What the job tests share: a job owner whose cancel flag the test sets from any thread, and a
// runner for the project's command-line tools whose output the test does not need.
#pragma once

#include "kernel/JobOwner.h"

#include <wx/thread.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace TestSupport {

class TestJobOwner : public VexaPatch::JobOwner
{
public:
    bool IsCancelRequested() const override { return cancel; }
    wxCriticalSection& WorkerLock() override { return m_lock; }
    std::atomic<bool> cancel{false};

private:
    wxCriticalSection m_lock;
};

// Runs a tool quietly; true when it exits with 0.
inline bool RunTool(const std::vector<std::string>& argv)
{
    std::string command;
    for (const std::string& argument : argv)
        command += "'" + argument + "' ";
    return std::system((command + ">/dev/null 2>&1").c_str()) == 0;
}

} // namespace TestSupport
