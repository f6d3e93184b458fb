/*
 * Implements NamedMutex on a NamedSegment whose payload is one process-shared, robust, recursive
 * pthread mutex. Create opens or makes the segment and initialises the mutex only when the segment
 * is fresh. Lock and Unlock count, in lockDepth, how many levels this object holds, and Close
 * returns them all before closing the segment.
 */
#include "platform/NamedMutex.h"
#include "platform/NamedObjectName.h"
#include "platform/NamedSegmentLinux.h"

#include <pthread.h>

#include <cerrno>

namespace OS {

struct NamedMutex::Segment
{
    NamedSegment* shared = nullptr;
    pthread_mutex_t* mutex = nullptr;
    // Lets Unlock and Close give back only the levels taken through this object, never those of
    // another handle on the same mutex.
    int lockDepth = 0; // levels of ownership taken through this object
};

namespace {

bool InitialiseMutex(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return false;
    const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

bool LockMutex(pthread_mutex_t* mutex)
{
    const int result = pthread_mutex_lock(mutex);
    // The previous owner died holding it; marking it consistent keeps the mutex usable, and this
    // thread now owns it.
    if (result == EOWNERDEAD)
        return pthread_mutex_consistent(mutex) == 0;
    return result == 0;
}

} // namespace

bool NamedMutex::Create(const std::string& name, bool initialOwner, bool& alreadyExisted)
{
    alreadyExisted = false;
    if (m_segment != nullptr)
        return false;
    pthread_mutex_t* mutex = nullptr;
    NamedSegment* shared = NamedSegment::Open(
        PosixObjectName("mutex", name), sizeof(pthread_mutex_t),
        [&](void* payload, bool fresh) {
            mutex = static_cast<pthread_mutex_t*>(payload);
            if (!fresh)
                return true;
            // Still under the object's lock, so nobody can take the new mutex before its maker.
            return InitialiseMutex(mutex) && (!initialOwner || LockMutex(mutex));
        },
        alreadyExisted);
    if (shared == nullptr)
        return false;
    // Depth starts at 1 only when this call made the mutex and locked it for the caller.
    m_segment = new Segment{shared, mutex, alreadyExisted || !initialOwner ? 0 : 1};
    return true;
}

bool NamedMutex::Lock()
{
    if (m_segment == nullptr || !LockMutex(m_segment->mutex))
        return false;
    ++m_segment->lockDepth;
    return true;
}

void NamedMutex::Unlock()
{
    if (m_segment != nullptr && m_segment->lockDepth > 0) {
        --m_segment->lockDepth;
        pthread_mutex_unlock(m_segment->mutex);
    }
}

void NamedMutex::Close()
{
    if (m_segment == nullptr)
        return;
    // Once unmapped, a held mutex could no longer be handed on when this thread ends: give it back.
    while (m_segment->lockDepth > 0)
        Unlock();
    NamedSegment::Close(m_segment->shared);
    delete m_segment;
    m_segment = nullptr;
}

} // namespace OS
