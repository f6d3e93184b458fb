// The operating-system version record (the stand-in for the extended record of GetVersionExW).
// On Linux the record describes a current system, never Windows XP, so checks for old Windows
// service packs pass; the kernel's name and release are in the text field. Tests inject a record.
#pragma once

#include <cstdint>
#include <string>

namespace OS {

struct OSVersionRecord
{
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    std::string servicePackText; // the system's name and release on Linux
    uint16_t servicePackMajor = 0;
    uint16_t servicePackMinor = 0;
};

// Fills the record; false when the system cannot be asked. Any thread.
bool GetOSVersion(OSVersionRecord& record);

// Makes GetOSVersion return a copy of `record` (null: ask the system again). For tests; call it
// while no other thread asks for the version.
void SetOSVersionForTesting(const OSVersionRecord* record);

} // namespace OS
