/*
 * Turns the command line into ServerOptions through a table that maps option names to setters;
 * each setter parses and range-checks its text, stores the value and returns false on a bad one.
 * An option takes its value as "--name=value" or from the next argument. Anything not starting
 * with "--" is positional, and exactly one positional, the reference folder, is required. "--help"
 * or "-h" returns at once when reached, and no later argument is checked.
 */
#include "ServerOptions.h"

#include "platform/SystemPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

const char* const SERVER_USAGE =
    "usage: vexa-repair-server [OPTIONS] REFERENCE_DIR\n"
    "Serves the installation REFERENCE_DIR to repair clients (agent protocol version 6).\n"
    "  --bind ADDR             address to listen on (default 0.0.0.0)\n"
    "  --port N                TCP port (default 6000; 0 picks a free one)\n"
    "  --exclude PATTERN       never send or touch matching paths (repeatable; always unins000.*, repair.cks)\n"
    "  --delete PATTERN        delete client files the reference lacks when they match (repeatable;\n"
    "                          default: delete nothing unknown)\n"
    "  --cache-dir DIR         keep the reference's checksum cache in DIR (default: beside REFERENCE_DIR)\n"
    "  --workers N             conversations served at once (default 32)\n"
    "  --cache-mib N           memory for compressed segments (default 256)\n"
    "  --summary-timeout SEC   a client's summary must arrive within SEC seconds (default 120)\n"
    "  --idle-timeout SEC      drop a client when nothing moved for SEC seconds (default 60)\n"
    "  --stop-timeout SEC      on SIGTERM/SIGINT, wait SEC seconds for running conversations (default 30)\n"
    "  --max-entries N         most summary entries a client may send (default 1048576)\n"
    "  --max-summary-mib N     most summary bytes a client may send (default 64)\n"
    "Patterns match paths relative to the installation with \"\\\" or \"/\" separators; \"*\" matches\n"
    "any run of characters. SIGHUP rescans the reference.\n";

namespace {

bool ParseNumber(const std::string& text, uint64_t low, uint64_t high, uint64_t& value)
{
    // Only digits pass, so signs, spaces and empty text are refused before strtoull, which would
    // accept "-1" and wrap it.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    // errno catches values beyond 64 bits; the range then applies. For example, "70000" for --port
    // fails because the limit is 65535.
    if (errno != 0 || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

std::wstring Pattern(const std::string& text)
{
    std::wstring pattern = OS::FromSystemPath(text);
    // Separators become backslashes, the form the exclusion patterns use: "a/b*" becomes "a\b*".
    std::replace(pattern.begin(), pattern.end(), L'/', L'\\');
    return pattern;
}

} // namespace

bool ParseServerOptions(int argc, char** argv, ServerOptions& options, bool& help, std::string& error)
{
    using Setter = std::function<bool(const std::string&)>;
    auto number = [](uint64_t low, uint64_t high, const std::function<void(uint64_t)>& store) {
        return Setter([=](const std::string& text) {
            uint64_t value = 0;
            if (!ParseNumber(text, low, high, value))
                return false;
            store(value);
            return true;
        });
    };
    // Timeouts take 1 to 86400 seconds and are stored as milliseconds: "90" becomes 90000 ms.
    auto seconds = [&](std::chrono::milliseconds& target) {
        return number(1, 86400, [&target](uint64_t value) { target = std::chrono::seconds(value); });
    };
    // --bind and --cache-dir refuse empty text; --cache-mib accepts 0.
    const std::map<std::string, Setter> setters = {
        {"--bind", [&](const std::string& text) { options.bindAddress = text; return !text.empty(); }},
        {"--port", number(0, 65535, [&](uint64_t v) { options.port = uint16_t(v); })},
        {"--exclude", [&](const std::string& text) { options.exclusions.insert(Pattern(text)); return true; }},
        {"--delete", [&](const std::string& text) { options.deletions.insert(Pattern(text)); return true; }},
        {"--cache-dir", [&](const std::string& text) { options.cacheFolder = OS::FromSystemPath(text); return !text.empty(); }},
        {"--workers", number(1, 1024, [&](uint64_t v) { options.workers = unsigned(v); })},
        {"--cache-mib", number(0, 1 << 20, [&](uint64_t v) { options.cacheBytes = v << 20; })},
        {"--summary-timeout", seconds(options.summaryTimeout)},
        {"--idle-timeout", seconds(options.idleTimeout)},
        {"--stop-timeout", seconds(options.stopTimeout)},
        {"--max-entries", number(1, UINT32_MAX, [&](uint64_t v) { options.maxEntries = uint32_t(v); })},
        {"--max-summary-mib", number(1, 1 << 16, [&](uint64_t v) { options.maxSummaryBytes = v << 20; })},
    };

    help = false;
    std::vector<std::string> positional;
    // Here argv holds no program name; the caller passes the arguments after it.
    for (int i = 0; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            help = true;
            return true;
        }
        if (argument == "--") {
            // After "--", every argument is positional, even one that starts with "--".
            positional.insert(positional.end(), argv + i + 1, argv + argc);
            break;
        }
        // Single-dash arguments other than "-h" count as positional.
        if (argument.rfind("--", 0) != 0) {
            positional.push_back(argument);
            continue;
        }
        std::string value;
        bool hasValue = false;
        // "--port=" gives an empty value that still counts as given, so the number check refuses
        // it.
        if (const size_t equals = argument.find('='); equals != std::string::npos) {
            value = argument.substr(equals + 1);
            argument.resize(equals);
            hasValue = true;
        }
        auto setter = setters.find(argument);
        if (setter == setters.end()) {
            error = "unknown option " + argument;
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                error = argument + " needs a value";
                return false;
            }
            // The next argument is taken as the value even if it starts with "--": "--bind --port"
            // binds to "--port".
            value = argv[++i];
        }
        if (!setter->second(value)) {
            error = "bad value for " + argument + ": " + value;
            return false;
        }
    }
    if (positional.size() != 1) {
        error = positional.empty() ? "no REFERENCE_DIR given" : "more than one REFERENCE_DIR given";
        return false;
    }
    options.reference = OS::FromSystemPath(positional.front());
    return true;
}
