// A joinable thread of the OS layer. Either derive and override Run, then Start; or StartFunction
// with a function and its argument.
//
// The thread must be joined (or have ended) before the object is destroyed or started again: doing
// either while the thread runs is an invariant failure that ends the process. The owner calls Start,
// StartFunction and Join from one thread at a time.
#pragma once

#include "kernel/NonCopyable.h"
#include "kernel/OSHandle.h"

#include <cstdint>

namespace OS {

class Thread : public NonCopyable
{
public:
    Thread() = default;
    virtual ~Thread();

    // Runs Run() on a new thread. True when the thread was made; throws OSException when it could not be.
    bool Start();
    // Runs function(argument) on a new thread; as Start otherwise.
    bool StartFunction(ThreadFunction function, void* argument);
    // Waits without limit for the thread to end and returns what it returned: 0 when no thread was
    // ever started, STILL_ACTIVE when the code cannot be read.
    uint32_t Join();

protected:
    // The body run by Start, on the new thread.
    virtual uint32_t Run() { return 0; }

private:
    static uint32_t RunTrampoline(void* self);
    // Checks that the previous thread has ended and closes its handle.
    void DropEndedThread();

    Handle m_threadhandle = nullptr;
};

} // namespace OS
