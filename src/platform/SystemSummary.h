// The facts about the machine and the process that a crash report states: who runs which program
// on which system, and how much memory there is.
#pragma once

#include <cstdint>

namespace OS {

// What does not change while the process runs. Fixed-size texts, so that a signal handler can read
// a copy gathered earlier. Empty texts and 0 where the system does not tell.
struct SystemFacts
{
    char executablePath[4096] = {};
    char userName[256] = {};
    // The distribution's name ("PRETTY_NAME" of /etc/os-release), else the kernel's ("Linux").
    char systemName[256] = {};
    // The kernel release's first three numbers ("6.1.0" of "6.1.0-18-amd64").
    unsigned versionMajor = 0, versionMinor = 0, versionBuild = 0;
    int processors = 0;
    // The machine as ELF numbers it: 62 x86-64, 183 AArch64.
    unsigned processorType = 0;
    // The address space the process may use: its RLIMIT_AS, else what the machine gives user space.
    uint64_t addressSpaceBytes = 0;
};

// Gathers the facts. Not signal-safe (it reads files with allocation and asks the user database).
void GatherSystemFacts(SystemFacts& facts);

// Memory figures in bytes, as the kernel reports them now (/proc/meminfo, /proc/self/status).
struct MemoryFigures
{
    unsigned percentInUse = 0; // of physical memory, what is not available to new programs
    uint64_t physicalTotal = 0;
    uint64_t physicalFree = 0; // available (MemAvailable), else free
    uint64_t swapTotal = 0;
    uint64_t swapFree = 0;
    uint64_t addressSpaceUsed = 0; // this process's mapped address space (VmSize)
};

// The ELF machine number of the processor this program is built for (62 x86-64, 183 AArch64, 0
// other). signal-safe.
unsigned MachineNumber();

// signal-safe. False when the figures could not be read (they are then 0).
bool ReadMemoryFigures(MemoryFigures& figures);

} // namespace OS
