// Stand-in for the product's main program, as far as the patcher meets it:
//   Zenthra.exe                                    runs until it is killed
//   Zenthra.exe --hold-database INSTALL_DIR        attaches to the access record of the
//                                                  installation's "assets.zdx", as a product program
//                                                  does, and holds it until it is killed
//   Zenthra.exe --hold-database INSTALL_DIR --layout 0
//                                                  the same as a program that predates the record's
//                                                  version field (it writes a record of version 0)
// Prints "ready" on standard output once it holds what it was asked to. SIGTERM and SIGINT detach
// cleanly; SIGKILL leaves the record to the next process, as a crash would.
// Exit codes: 0 ended by a signal, 1 the record could not be attached, 64 wrong arguments.
#include "assetdb/DatabaseAccessRecord.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemorySection.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int)
{
    g_stop = 1;
}

void WaitForSignal()
{
    // Blocked until sigsuspend, so a signal that comes right after "ready" is not missed.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &stopSignals, &previous);
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
    std::puts("ready");
    std::fflush(stdout);
    sigset_t waitMask = previous;
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    while (g_stop == 0)
        sigsuspend(&waitMask);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// What a program of the old layout does: makes the record without the version field.
int HoldLegacyRecord(const std::string& databasePath)
{
    using VexaPatch::DatabaseAccessRecord;
    const std::string key = DatabaseAccessRecord::DatabaseKey(databasePath);
    if (key.empty())
        return 1;
    OS::NamedMutex mutex;
    OS::SharedMemorySection section;
    bool mutexExisted = false;
    bool sectionExisted = false;
    if (!mutex.Create(DatabaseAccessRecord::MutexName(key), true, mutexExisted) ||
        !section.Create(DatabaseAccessRecord::SharedMemoryName(key), DatabaseAccessRecord::RECORD_SIZE,
                        sectionExisted))
        return 1;
    if (!mutexExisted) {
        VexaPatch::DatabaseRecordLayout record{};
        record.keeper = static_cast<int32_t>(::getpid());
        record.owner = -1;
        record.requester = -1;
        std::memcpy(section.Data(), &record, sizeof record);
        mutex.Unlock();
    }
    WaitForSignal();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 1) {
        WaitForSignal();
        return 0;
    }
    const bool legacy = argc == 5 && std::strcmp(argv[3], "--layout") == 0 && std::strcmp(argv[4], "0") == 0;
    if ((argc != 3 && !legacy) || std::strcmp(argv[1], "--hold-database") != 0) {
        std::fputs("usage: Zenthra.exe [--hold-database INSTALL_DIR [--layout 0]]\n", stderr);
        return 64;
    }
    std::string path = argv[2];
    if (path.empty() || path.back() != '/')
        path += '/';
    path += "assets.zdx";
    if (legacy)
        return HoldLegacyRecord(path);

    VexaPatch::DatabaseAccessRecord record;
    if (!record.AttachDatabase(path, false)) {
        std::fprintf(stderr, "Zenthra.exe: cannot attach to the database record of %s\n", path.c_str());
        return 1;
    }
    WaitForSignal();
    record.DetachDatabase();
    return 0;
}
