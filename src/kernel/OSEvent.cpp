/*
 * Wraps one event handle of the OS layer, made in the constructor and closed in the destructor;
 * each call forwards to the free handle functions and swaps their empty-message OSException for
 * one naming the failed step.
 */
#include "kernel/OSEvent.h"

#include "kernel/OSException.h"

namespace OS {

Event::Event(bool manualReset, bool initialState)
{
    try {
        m_handle = CreateEventHandle(manualReset, initialState, nullptr);
    } catch (const OSException&) {
        throw OSException("Failed to create the event");
    }
}

Event::~Event()
{
    // Closing a handle we made cannot fail; a destructor must not throw either way.
    try {
        SetEventHandle(m_handle);
        CloseEventHandle(m_handle);
    } catch (const OSException&) {
    }
}

void Event::Set()
{
    try {
        SetEventHandle(m_handle);
    } catch (const OSException&) {
        throw OSException("Failed to set the event");
    }
}

void Event::Reset()
{
    try {
        ResetEventHandle(m_handle);
    } catch (const OSException&) {
        throw OSException("Failed to reset the event");
    }
}

void Event::Wait()
{
    // The result is dropped: an INFINITE wait returns only once the event is signalled.
    Wait(INFINITE);
}

bool Event::Wait(uint32_t milliseconds)
{
    try {
        // Any other result, in practice WAIT_TIMEOUT, gives false.
        return WaitHandle(m_handle, milliseconds) == WAIT_OBJECT_0;
    } catch (const OSException&) {
        throw OSException("Failed to wait for the event");
    }
}

} // namespace OS
