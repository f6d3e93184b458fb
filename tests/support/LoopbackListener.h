// A plain TCP listener on 127.0.0.1 with an ephemeral port, for tests of clients: the test accepts
// connections and scripts what the peer does (send, wait, close gracefully or with a reset) with
// ordinary blocking socket calls. Waits are bounded (10 s), so a broken client fails the test
// instead of hanging it.
#pragma once

#include <cstdint>
#include <string>

namespace TestSupport {

class LoopbackListener
{
public:
    // Listens at once; aborts the test program when no socket can be made. Without `listen` the port
    // is only held: connections to it are refused.
    explicit LoopbackListener(bool listen = true);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t Port() const { return m_port; }

    // The next connection's descriptor, -1 when none came within the wait.
    int Accept();
    // Stops listening: further connections are refused.
    void StopListening();

    // Sends all bytes (with TCP_NODELAY, so that separate calls leave as separate segments).
    static bool Send(int connection, const std::string& bytes);
    // Receives exactly `count` bytes; fewer when the peer ended first or the wait ran out.
    static std::string Receive(int connection, size_t count);
    // Waits for the peer's end: 0 for an orderly end, the errno value of a reset, -1 when data came
    // instead or the wait ran out.
    static int WaitForEnd(int connection);
    // Closes gracefully, or with a reset (zero linger).
    static void Close(int connection, bool reset = false);

private:
    int m_socket = -1;
    uint16_t m_port = 0;
};

} // namespace TestSupport
