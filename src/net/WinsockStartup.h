// Holds the socket library started (version 2.2) for its lifetime; the application keeps one from its
// start to its exit.
#pragma once

class WinsockStartup
{
public:
    // Starts the library; Succeeded tells whether version 2.2 was delivered.
    WinsockStartup();
    // Cleans up only when the start succeeded.
    ~WinsockStartup();
    WinsockStartup(const WinsockStartup&) = delete;
    WinsockStartup& operator=(const WinsockStartup&) = delete;

    bool Succeeded() const { return m_succeeded; }

private:
    bool m_succeeded = false;
    bool m_started = false;
};
