// Stack walks and symbol lookup for diagnostics: the call stack of the calling thread as return
// addresses, and for each address the module, function, source file and line where the binary
// carries debug information.
//
// Addresses come from the toolchain's unwinder (_Unwind_Backtrace); symbols from the toolchain's
// libbacktrace, which reads the DWARF data of the program and of every loaded library, with the
// dynamic symbol table as the fallback for a function name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace OS {

// One frame after symbol lookup; texts are empty and the line 0 when nothing is known.
struct StackFrame
{
    uint64_t address = 0;
    std::string module;   // path of the program or library that holds the address
    std::string function; // demangled
    std::string file;
    uint32_t line = 0;
};

// Return addresses of the calling thread, innermost first, at most `maximum`, leaving out the
// `skip` innermost frames (WalkStack's own frame is never included). signal-safe once
// InstallFatalSignalHandler or AcquireSymbols has run once in the process (the first walk loads the
// unwinder), with one limit: the unwinder takes the dynamic loader's lock, so a fault inside the
// loader itself would hang the walk. Any thread.
std::vector<uint64_t> WalkStack(int maximum, int skip = 0);

// signal-safe variant of WalkStack: fills `frames` (capacity `maximum`), returns the count.
int WalkStackInto(uint64_t* frames, int maximum, int skip = 0);

// Takes a use of the symbol engine, making it on first use. Any thread; pairs with ReleaseSymbols.
void AcquireSymbols();

// Gives a use back. The engine's tables stay loaded for the life of the process whatever
// `keepLoaded` says: the toolchain's symbol reader cannot free them (documented here so callers
// need not care).
void ReleaseSymbols(bool keepLoaded);

// Symbols for return addresses (as WalkStack gives them: the lookup uses the call instruction
// before each address). Takes its own use of the symbol engine. Any thread; not signal-safe.
std::vector<StackFrame> ResolveFrames(const std::vector<uint64_t>& addresses);

} // namespace OS
