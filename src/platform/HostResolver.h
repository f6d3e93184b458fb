// Host name resolution for IPv4 (the stand-in for gethostbyname): a dotted address or a name known to
// the system's resolver.
#pragma once

#include <cstdint>
#include <string>

namespace OS {

// The host's first IPv4 address in host byte order; false when the name cannot be resolved to one.
// Blocks while the resolver asks the network. Any thread.
bool ResolveHostIPv4(const std::string& host, uint32_t& address);

} // namespace OS
