// Owns one completion port (platform/CompletionPort.h). Creation that fails is an invariant failure
// ("iocpHandle != INVALID_HANDLE_VALUE"): without a port no socket can work.
#pragma once

#include "platform/CompletionPort.h"

#include <cstdint>

class IOCompletionPort
{
public:
    // A port for `concurrentThreads` workers.
    explicit IOCompletionPort(uint32_t concurrentThreads);
    // Closes the port.
    virtual ~IOCompletionPort();
    IOCompletionPort(const IOCompletionPort&) = delete;
    IOCompletionPort& operator=(const IOCompletionPort&) = delete;

    OS::PortHandle GetPortHandle() const { return m_iocpHandle; }

protected:
    OS::PortHandle m_iocpHandle = OS::INVALID_PORT_HANDLE;
};
