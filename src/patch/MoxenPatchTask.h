// The patch task: the second base of the patch worker thread, through which the patch library
// reports progress text. The download state and the catalogue join it with the download job.
#pragma once

#include <cstdint>
#include <string>

namespace VexaPatch {

class MoxenPatchTask
{
public:
    virtual ~MoxenPatchTask() = default;

    // Report sinks for progress text with a status level; the task itself drops the text.
    // Called on the thread that runs the task.
    virtual void Report(int32_t /*level*/, const std::string& /*text*/) {}
    virtual void Report(int32_t /*level*/, const std::wstring& /*text*/) {}
};

} // namespace VexaPatch
