// The repair server's settings, from its command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

struct ServerOptions
{
    std::wstring reference;         // the reference installation
    std::string bindAddress = "0.0.0.0";
    uint16_t port = 6000;           // 0: any free port (the start-up line names it)
    // Paths (relative, "\" separators, MatchWildcard patterns) the server neither sends nor touches.
    std::set<std::wstring> exclusions{L"unins000.*", L"repair.cks"};
    // Client files the reference lacks that the server deletes.
    std::set<std::wstring> deletions;
    std::wstring cacheFolder;       // empty: the cache file lies beside the reference
    unsigned workers = 32;          // conversations served at the same time
    unsigned queue = 256;           // accepted connections waiting for a worker
    uint64_t cacheBytes = 256ull << 20;
    std::chrono::milliseconds summaryTimeout{120'000}; // version and summary must be in by then
    std::chrono::milliseconds idleTimeout{60'000};     // nothing moved for this long: dropped
    std::chrono::milliseconds stopTimeout{30'000};     // on stop, running conversations get this long
    uint32_t maxEntries = 1u << 20;                    // summary entries (4 TiB of segments)
    uint32_t maxKeyLength = 1024;                      // UTF-16 units of one segment key
    uint64_t maxSummaryBytes = 64ull << 20;
};

// Parses the arguments after the program's name. False with a one-line reason on error; `help` is set
// for --help (and nothing else is checked).
bool ParseServerOptions(int argc, char** argv, ServerOptions& options, bool& help, std::string& error);

// The --help text.
extern const char* const SERVER_USAGE;
