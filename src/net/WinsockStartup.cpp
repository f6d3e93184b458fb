/*
 * Starts the socket library, asking for version 2.2 (0x0202). Succeeded is true only when exactly
 * that version is delivered, and only a library that started is cleaned up.
 */
#include "net/WinsockStartup.h"

#include "platform/SocketLibrary.h"

WinsockStartup::WinsockStartup()
{
    uint16_t delivered = 0;
    m_started = OS::StartSocketLibrary(0x0202, delivered) == 0;
    m_succeeded = m_started && delivered == 0x0202;
}

WinsockStartup::~WinsockStartup()
{
    if (m_started)
        OS::CleanupSocketLibrary();
}
