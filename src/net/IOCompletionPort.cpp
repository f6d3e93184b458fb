/*
 * Creates the completion port when the object is built and closes it when the object is destroyed,
 * so the port lives exactly as long as its owner.
 */
#include "net/IOCompletionPort.h"

#include "kernel/Assert.h"

IOCompletionPort::IOCompletionPort(uint32_t concurrentThreads)
{
    m_iocpHandle = OS::CreateCompletionPort(concurrentThreads);
    VexaUtil::Assert(m_iocpHandle != OS::INVALID_PORT_HANDLE, "iocpHandle != INVALID_HANDLE_VALUE");
}

IOCompletionPort::~IOCompletionPort()
{
    OS::CloseCompletionPort(m_iocpHandle);
}
