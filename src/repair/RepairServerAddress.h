// Where the repair client finds its server: the built-in host repair.moxen.example on TCP port 6000,
// unless the environment variable VEXA_REPAIR_SERVER gives "HOST" or "HOST:PORT" (a publisher's
// own server, or a test's).
#pragma once

#include <cstdint>
#include <string>

namespace VexaPatch {

inline constexpr char REPAIR_SERVER_HOST[] = "repair.moxen.example";
inline constexpr uint16_t REPAIR_SERVER_PORT = 6000;
inline constexpr char REPAIR_SERVER_VARIABLE[] = "VEXA_REPAIR_SERVER";

// Splits "HOST" or "HOST:PORT" (port 1 to 65535, decimal). False, changing nothing, for an empty
// host or a port that is no such number. Pure function.
bool ParseRepairServer(const std::string& text, std::string& host, uint16_t& port);

// The host and port to use: the variable's when it is set and well formed, the built-in ones when it
// is unset or empty. False (after a trace line) when the variable is set but malformed. Any thread.
bool GetRepairServer(std::string& host, uint16_t& port);

} // namespace VexaPatch
