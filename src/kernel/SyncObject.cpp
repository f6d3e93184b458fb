/*
 * Implements the waitable objects over the OS handle calls, turning every OSException into a false
 * result or a null handle. CriticalSection is built on a recursive mutex, and ScopedLock pairs
 * Lock with Unlock.
 */
#include "kernel/SyncObject.h"

#include "kernel/OSException.h"

namespace Kiln {

SyncObject::~SyncObject()
{
    if (m_handle == nullptr)
        return;
    // A destructor must not throw, so a failed close is dropped.
    try {
        OS::CloseObjectHandle(m_handle);
    } catch (const OSException&) {
    }
}

bool SyncObject::Lock(uint32_t timeout)
{
    // Goes through the virtual GetHandle, so a subclass can supply its own handle.
    OS::Handle handle = GetHandle();
    if (handle == nullptr)
        return false;
    try {
        return OS::WaitHandle(handle, timeout) == OS::WAIT_OBJECT_0;
    } catch (const OSException&) {
        return false;
    }
}

WEvent::WEvent(bool manualReset, bool initialState, const char* name)
{
    try {
        m_handle = OS::CreateEventHandle(manualReset, initialState, name);
    } catch (const OSException&) {
        m_handle = nullptr;
    }
}

namespace {

template <typename Call> bool Try(OS::Handle handle, Call call)
{
    if (handle == nullptr)
        return false;
    try {
        // A nonzero result from the OS call counts as success.
        return call(handle) != 0;
    } catch (const OSException&) {
        return false;
    }
}

} // namespace

bool WEvent::Set()
{
    return Try(m_handle, OS::SetEventHandle);
}

bool WEvent::Pulse()
{
    return Try(m_handle, OS::PulseEventHandle);
}

bool WEvent::Reset()
{
    return Try(m_handle, OS::ResetEventHandle);
}

CriticalSection::CriticalSection() : m_section(new std::recursive_mutex) {}

CriticalSection::~CriticalSection()
{
    delete m_section;
}

bool CriticalSection::Lock(uint32_t /*timeout*/)
{
    // Blocks until the section is entered, whatever the timeout.
    m_section->lock();
    return true;
}

bool CriticalSection::Unlock()
{
    m_section->unlock();
    return true;
}

ScopedLock::ScopedLock(SyncObject& object, bool lockNow) : m_object(object)
{
    if (lockNow)
        m_held = m_object.Lock(INFINITE);
}

ScopedLock::~ScopedLock()
{
    if (m_held)
        m_object.Unlock();
}

} // namespace Kiln
