// vexa-repair-server: serves a reference installation to repair clients. See ServerOptions.cpp for the
// command line and RepairServer.h for how it serves.
#include "RepairServer.h"
#include "ServerOptions.h"

#include "kernel/ConsoleOutput.h"
#include "net/CPSocketManager.h"
#include "platform/ConsoleSignals.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_serverMutex;
RepairServer* g_server = nullptr;

// On the console event thread: SIGHUP rescans, SIGINT and SIGTERM stop. Signals that come while the
// server is being made or taken down are ignored: they never end the process half way.
bool OnConsoleEvent(int event)
{
    std::lock_guard lock(g_serverMutex);
    if (g_server == nullptr)
        return true;
    if (event == OS::ConsoleClose)
        g_server->RequestRescan();
    else
        g_server->RequestStop();
    return true;
}

void SetServer(RepairServer* server)
{
    std::lock_guard lock(g_serverMutex);
    g_server = server;
}

} // namespace

int main(int argc, char** argv)
{
    ServerOptions options;
    bool help = false;
    std::string error;
    if (!ParseServerOptions(argc - 1, argv + 1, options, help, error)) {
        std::fprintf(stderr, "vexa-repair-server: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(SERVER_USAGE, stdout);
        return 0;
    }

    OS::IgnoreBrokenPipe();
    // Standard output is the conversation log; developer trace lines (the scan's checksum lines)
    // go to standard error only when VEXA_TRACE asks for them.
    const char* trace = std::getenv("VEXA_TRACE");
    VexaUtil::ConsoleOutput::Get().SetFallback(trace != nullptr && *trace != '\0' ? STDERR_FILENO : -1);
    OS::InstallConsoleHandler(OnConsoleEvent);
    AcquireSocketManager(1);

    int status = 0;
    {
        RepairServer server(std::move(options));
        SetServer(&server);
        if (server.Open(error)) {
            server.Serve();
        } else {
            std::fprintf(stderr, "vexa-repair-server: %s\n", error.c_str());
            status = 1;
        }
        SetServer(nullptr);
    }
    ReleaseSocketManager();
    return status;
}
