// The trace's standard output. At start-up it opens the controlling pipe of this process
// (platform/ControllingPipe.h) when a tool has made one and listens; trace to standard output then
// goes there. Otherwise it goes to the process's standard output (descriptor 1). The process's own
// standard output is left as it is either way.
//
// Writes never block for long and never raise SIGPIPE: a pipe whose reader stalls is given a moment,
// then the rest of the line is lost. Called under the trace lock.
#pragma once

#include <string_view>

namespace VexaUtil {

class ConsoleOutput
{
public:
    // The one object, made during static initialisation.
    static ConsoleOutput& Get();

    // Tries the controlling pipe again (closing one that is open); true when it is open now.
    bool OpenControllingPipe();

    // Where lines go when no controlling pipe is open: the process's standard output at start; a
    // front end sets standard error or nothing (-1), since its standard output is the user's.
    // Call at start-up, before other threads trace.
    void SetFallback(int fd);
    bool IsPipe() const { return m_isPipe; }
    void Write(std::string_view text);

private:
    ConsoleOutput();
    ~ConsoleOutput() = delete;

    int m_handle;
    int m_fallback;
    bool m_isPipe = false;
};

} // namespace VexaUtil
