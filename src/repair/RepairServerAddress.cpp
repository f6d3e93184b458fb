/*
 * Finds the repair server's host and port, either from the environment variable or from the
 * built-in defaults. ParseRepairServer does the splitting and checking that both GetRepairServer
 * and callers with their own text rely on.
 */
#include "repair/RepairServerAddress.h"

#include "kernel/Trace.h"

#include <cstdlib>

namespace VexaPatch {

bool ParseRepairServer(const std::string& text, std::string& host, uint16_t& port)
{
    // The last colon splits host from port, so "srv:8080" gives host "srv" and port 8080.
    const size_t colon = text.rfind(':');
    const std::string name = colon == std::string::npos ? text : text.substr(0, colon);
    if (name.empty()) {
        return false;
    }
    uint32_t number = REPAIR_SERVER_PORT;
    if (colon != std::string::npos) {
        const std::string digits = text.substr(colon + 1);
        // At most five digits keeps the running number far below uint32 overflow; the range check
        // then rejects 0 and 65536 to 99999, e.g. "srv:70000".
        if (digits.empty() || digits.size() > 5) {
            return false;
        }
        number = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                return false;
            }
            number = number * 10 + uint32_t(c - '0');
        }
        if (number == 0 || number > 65535) {
            return false;
        }
    }
    // The outputs are written only here, so every failing path leaves them unchanged.
    host = name;
    port = uint16_t(number);
    return true;
}

bool GetRepairServer(std::string& host, uint16_t& port)
{
    const char* value = std::getenv(REPAIR_SERVER_VARIABLE);
    if (value == nullptr || *value == '\0') {
        host = REPAIR_SERVER_HOST;
        port = REPAIR_SERVER_PORT;
        return true;
    }
    if (!ParseRepairServer(value, host, port)) {
        VexaUtil::TraceA("GetRepairServer> %s is not HOST or HOST:PORT: %s", REPAIR_SERVER_VARIABLE, value);
        return false;
    }
    return true;
}

} // namespace VexaPatch
