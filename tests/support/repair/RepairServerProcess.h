// vexa-repair-server started by a test on 127.0.0.1 with an ephemeral port, its standard output (the
// conversation log) and standard error in files. Stopped (SIGTERM, then SIGKILL after a while) and
// reaped by the destructor unless the test stopped it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TestSupport {

class RepairServerProcess
{
public:
    // Starts the server on `reference` with `options` (before the reference on the command line) and
    // waits for its listening line. `logFolder` receives server.out and server.err.
    RepairServerProcess(const std::string& reference, const std::vector<std::string>& options,
                        const std::string& logFolder, const std::map<std::string, std::string>& environment = {});
    ~RepairServerProcess();
    RepairServerProcess(const RepairServerProcess&) = delete;
    RepairServerProcess& operator=(const RepairServerProcess&) = delete;

    bool Started() const { return m_port != 0; }
    uint16_t Port() const { return m_port; }
    // "127.0.0.1:PORT", for VEXA_REPAIR_SERVER.
    std::string Address() const;
    pid_t Pid() const { return m_pid; }

    std::string Output() const;
    std::string Errors() const;
    // The output's lines that start with "127.0.0.1:" (one per conversation).
    std::vector<std::string> ConversationLines() const;
    // Waits (up to 30 s) until the output holds `count` lines containing `text`.
    bool WaitForOutput(const std::string& text, size_t count = 1) const;

    void Signal(int signal) const;
    // Sends `signal` and waits for the end; the exit status, or 128 + signal number.
    int Stop(int signal);

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::string m_out;
    std::string m_err;
};

} // namespace TestSupport
