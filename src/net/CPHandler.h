// Anything that receives completions from the socket manager's port: the port queues its handle's
// completions with the handler's address as key, and the worker hands each one to OnCompletion.
#pragma once

#include "platform/OverlappedSocket.h"

#include <cstdint>

class CPSocketManager;
class IOOperation;

class CPHandler
{
public:
    CPHandler() = default;
    CPHandler(const CPHandler&) = delete;
    CPHandler& operator=(const CPHandler&) = delete;

    // Processes one completion of `operation` on the worker thread; error is 0 or the failure of the
    // overlapped call. The worker ignores the value.
    virtual bool OnCompletion(IOOperation& operation, uint32_t error) = 0;
    // The handle associated with the port.
    virtual OS::SOCKET GetHandle() = 0;
    virtual ~CPHandler();

    // The manager this handler is registered with; none before Register.
    CPSocketManager* GetManager() const { return m_manager; }
    void SetManager(CPSocketManager* manager) { m_manager = manager; }

private:
    CPSocketManager* m_manager = nullptr;
};
