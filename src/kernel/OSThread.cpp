/*
 * Runs a thread through the OS handle functions and keeps its handle after the thread ends; only
 * the next start or the destructor closes it, and both first assert that the thread has finished.
 */
#include "kernel/OSThread.h"

#include "kernel/Assert.h"
#include "kernel/OSException.h"

namespace OS {

Thread::~Thread()
{
    DropEndedThread();
}

void Thread::DropEndedThread()
{
    if (m_threadhandle == nullptr)
        return;
    VexaUtil::Assert(WaitHandle(m_threadhandle, 0) == WAIT_OBJECT_0,
                     "WaitForSingleObject(m_threadhandle, 0) == WAIT_OBJECT_0");
    CloseObjectHandle(m_threadhandle);
    m_threadhandle = nullptr;
}

uint32_t Thread::RunTrampoline(void* self)
{
    return static_cast<Thread*>(self)->Run();
}

bool Thread::Start()
{
    return StartFunction(RunTrampoline, this);
}

bool Thread::StartFunction(ThreadFunction function, void* argument)
{
    DropEndedThread();
    m_threadhandle = CreateThreadHandle(0, function, argument);
    // CreateThreadHandle throws on failure and returns an object's address otherwise, so this is
    // true whenever it returns.
    return m_threadhandle != nullptr;
}

uint32_t Thread::Join()
{
    if (m_threadhandle == nullptr)
        return 0;
    WaitHandle(m_threadhandle, INFINITE);
    try {
        return ThreadExitCode(m_threadhandle);
    } catch (const OSException&) {
        return STILL_ACTIVE;
    }
}

} // namespace OS
