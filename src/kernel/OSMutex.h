// OS::Mutex, a mutex recursive for its owner, and its scope guard OS::MutexLock.
// Failures throw OSException with the texts "Failed to create the mutex", "Failed to acquire the
// mutex" and "Failed to release the mutex" (released by a thread that does not own it). Any thread.
#pragma once

#include "kernel/NonCopyable.h"
#include "kernel/OSHandle.h"

namespace OS {

class Mutex : public NonCopyable
{
public:
    Mutex();
    // Closes the handle; the mutex must not be held by anyone.
    virtual ~Mutex();

    // Waits without limit.
    void Acquire();
    void Release();

private:
    Handle m_mutex = nullptr;
};

// Holds the mutex from construction to destruction.
class MutexLock
{
public:
    explicit MutexLock(Mutex& mutex);
    virtual ~MutexLock();
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_mutex;
};

} // namespace OS
