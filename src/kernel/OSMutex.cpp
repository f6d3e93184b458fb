/*
 * Wraps a recursive mutex handle of the OS layer, replacing the handle functions' empty-message
 * OSException with one naming the failed step; MutexLock acquires in its constructor and releases
 * in its destructor.
 */
#include "kernel/OSMutex.h"

#include "kernel/OSException.h"

namespace OS {

Mutex::Mutex()
{
    try {
        m_mutex = CreateMutexHandle();
    } catch (const OSException&) {
        throw OSException("Failed to create the mutex");
    }
}

Mutex::~Mutex()
{
    // Closing a handle we made cannot fail; a destructor must not throw either way.
    try {
        CloseObjectHandle(m_mutex);
    } catch (const OSException&) {
    }
}

void Mutex::Acquire()
{
    try {
        WaitHandle(m_mutex, INFINITE);
    } catch (const OSException&) {
        throw OSException("Failed to acquire the mutex");
    }
}

void Mutex::Release()
{
    bool released = false;
    try {
        released = ReleaseMutexHandle(m_mutex);
    } catch (const OSException&) {
    }
    // A thrown failure and a refusal by a non-owner both end here as the same exception.
    if (!released)
        throw OSException("Failed to release the mutex");
}

MutexLock::MutexLock(Mutex& mutex) : m_mutex(mutex)
{
    m_mutex.Acquire();
}

MutexLock::~MutexLock()
{
    try {
        m_mutex.Release();
    } catch (const OSException&) {
    }
}

} // namespace OS
