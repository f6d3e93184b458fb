// The texts that show a running patch download: the window's status line (messages 174 and 175)
// and the console's progress line. Pure text work; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace VexaPatch {

// Minutes left at the rate so far: (total kB - done kB) / (done kB / seconds) / 60, truncated;
// 0 when no time has passed or nothing has arrived yet.
uint64_t DownloadMinutesLeft(uint64_t receivedBytes, uint64_t totalBytes, double seconds);

// The window's status text for a download: message 175 (done kB, total kB, minutes, at least 1)
// when at most 60 minutes are left, else message 174 (done kB, total kB, hours, minutes). Empty
// when the total is unknown (0).
std::wstring DownloadStatusText(uint64_t receivedBytes, uint64_t totalBytes, double seconds);

// The console's line: "3.2 MiB of 40.0 MiB, 1.5 MiB/s, 0:25 left"; without a total
// "3.2 MiB, 1.5 MiB/s"; rate and time left only once time has passed and bytes arrived.
std::string DownloadProgressLine(uint64_t receivedBytes, uint64_t totalBytes, double seconds);

} // namespace VexaPatch
