// Named mutexes shared between processes (the stand-in for CreateMutexA and its wait and release).
//
// A named mutex is a POSIX shared memory object holding a process-shared, robust, recursive
// mutex. As on Windows, it exists while some process holds it open: a process that ends (also when
// killed) no longer counts, and the next one to create it makes a fresh mutex. A mutex whose owner
// died is taken over by the next waiter, as Windows hands on an abandoned mutex.
//
// Names may hold any characters; they are encoded for POSIX (see NamedObjectName.h) and keep their
// case. Objects are created readable and writable for every user, so that a patcher running as
// root and product programs running as a user meet in one object.
//
// One object must not be used by two threads at once; ownership belongs to the locking thread.
#pragma once

#include <string>

namespace OS {

class NamedMutex
{
public:
    NamedMutex() = default;
    ~NamedMutex() { Close(); }
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates the mutex or opens the existing one. `alreadyExisted` tells which. When this call made
    // it and `initialOwner` is set, the calling thread owns it on return. False when the object
    // cannot be made or opened (or this object is open already).
    bool Create(const std::string& name, bool initialOwner, bool& alreadyExisted);

    // Waits without limit. True when the calling thread owns the mutex, also when the previous
    // owner died holding it; false when not open or the mutex is unusable.
    bool Lock();
    // Gives one level of ownership back; nothing when this object holds none.
    void Unlock();

    // Closes this handle, giving back what ownership it still holds; the object goes away with its
    // last handle.
    void Close();
    bool IsOpen() const { return m_segment != nullptr; }

private:
    struct Segment;
    Segment* m_segment = nullptr;
};

} // namespace OS
