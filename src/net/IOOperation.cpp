/*
 * Carries one operation through its life. The constructor makes the event, SetState guards every
 * move against the transition table, Signal finishes the operation on the worker side and Wait
 * finishes it on the waiting side. SetBuffer, SetWanted and ClearBuffer set the progress fields
 * that the socket's Response methods advance between overlapped calls.
 */
#include "net/IOOperation.h"

#include "kernel/Assert.h"

IOOperation::IOOperation(bool autoDelete) : m_autoDelete(autoDelete)
{
    // Manual reset and initially unsignalled: once Signal sets it, it stays set, so a Wait that
    // starts after Signal still returns at once.
    m_event = OS::CreateEventHandle(true, false, nullptr);
}

IOOperation::~IOOperation()
{
    // Destroying an operation that is still posted, caught or signalled but never waited for fails
    // this transition.
    SetState(STATE_DESTROYED);
    if (m_event != nullptr)
        OS::CloseEventHandle(m_event);
    // An attached buffer is owned by the operation; after ClearBuffer the pointer is null and
    // delete[] frees nothing.
    delete[] m_buffer;
}

void IOOperation::SetState(State state)
{
    switch (state) {
    case STATE_POSTED:
        VexaUtil::Assert(IsInState(STATE_UNUSED) || IsInState(STATE_CAUGHT),
                         "IsInState(STATE_UNUSED) || IsInState(STATE_CAUGHT)");
        break;
    case STATE_FAILEDPOST:
    case STATE_CAUGHT:
        VexaUtil::Assert(IsInState(STATE_POSTED), "IsInState(STATE_POSTED)");
        break;
    case STATE_SIGNALLED:
        VexaUtil::Assert(IsInState(STATE_CAUGHT) || IsInState(STATE_FAILEDPOST),
                         "IsInState(STATE_CAUGHT) || IsInState(STATE_FAILEDPOST)");
        break;
    case STATE_COMPLETE:
        VexaUtil::Assert(IsInState(STATE_UNUSED) || IsInState(STATE_SIGNALLED),
                         "IsInState(STATE_UNUSED) || IsInState(STATE_SIGNALLED)");
        break;
    case STATE_DESTROYED:
        VexaUtil::Assert(IsInState(STATE_COMPLETE) || IsInState(STATE_UNUSED),
                         "IsInState(STATE_COMPLETE) || IsInState(STATE_UNUSED)");
        break;
    default:
        VexaUtil::Assert(false, "false");
        // An unknown state is never stored.
        return;
    }
    // Stored only after the transition passed its check.
    m_state.store(state);
}

void IOOperation::Signal(CPHandler* handler)
{
    // Without an event no Wait can follow, so Signal takes the operation straight to complete.
    SetState(m_event != nullptr ? STATE_SIGNALLED : STATE_COMPLETE);
    m_finished.store(true);
    if (m_completionCallback != nullptr)
        m_completionCallback(handler, this);
    // Copied before the event is set, because the waiter may free the operation as soon as it
    // wakes and the member could no longer be read.
    const bool autoDelete = m_autoDelete;
    // After the event is set the waiter may destroy the operation at once: nothing of it is touched
    // afterwards unless it deletes itself, in which case nobody waits for it.
    if (m_event != nullptr)
        OS::SetEventHandle(m_event);
    if (autoDelete) {
        // Nobody waits for an operation that deletes itself: it completes here.
        if (m_event != nullptr)
            SetState(STATE_COMPLETE);
        delete this;
    }
}

void IOOperation::Wait()
{
    if (m_event != nullptr)
        OS::WaitHandle(m_event, OS::INFINITE);
    // Without an event there is nothing to wait for and the operation completes at once.
    SetState(STATE_COMPLETE);
}

void IOOperation::SetBuffer(void* buffer, uint32_t capacity)
{
    m_buffer = static_cast<char*>(buffer);
    m_wsabuf.buf = m_buffer;
    // The length stays 0 until SetWanted; before each overlapped call IssueRest points it at the
    // part not yet transferred.
    m_wsabuf.len = 0;
    m_capacity = capacity;
    m_done = 0;
    m_transferred = 0;
}

void IOOperation::SetWanted(uint32_t wanted)
{
    m_wanted = wanted;
    // Example: right after SetBuffer done is 0, so the length is 0 whatever wanted is; IssueRest
    // later sets it to wanted - done.
    m_wsabuf.len = m_done;
}

void IOOperation::ClearBuffer()
{
    m_buffer = nullptr;
    m_capacity = 0;
    m_done = 0;
    m_transferred = 0;
    m_wsabuf = OS::SocketBuffer{};
}
