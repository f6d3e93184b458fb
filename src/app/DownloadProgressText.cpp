/*
 * Builds the download progress texts from bytes received, total bytes and elapsed seconds.
 * DownloadMinutesLeft estimates the time left from the rate in whole kB. DownloadStatusText fills
 * a message-table text with those counts through WithCounts. DownloadProgressLine formats MiB
 * figures, rate and time left itself with Mebibytes.
 */
#include "app/DownloadProgressText.h"

#include "kernel/Messages.h"

#include <cstdio>
#include <initializer_list>

namespace VexaPatch {

namespace {

constexpr int MSG_PROGRESS_HOURS = 174;
constexpr int MSG_PROGRESS_MINUTES = 175;

// The text with its "%lu" fields replaced in order. The text comes from the message table, so it
// is never used as a format string.
std::wstring WithCounts(std::wstring text, std::initializer_list<uint64_t> counts)
{
    size_t from = 0;
    for (uint64_t count : counts) {
        // The search resumes after the inserted number, so its digits are never searched again;
        // counts beyond the text's "%lu" fields are dropped.
        const size_t at = text.find(L"%lu", from);
        if (at == std::wstring::npos)
            break;
        const std::wstring number = std::to_wstring(count);
        text.replace(at, 3, number);
        from = at + number.size();
    }
    return text;
}

std::string Mebibytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

} // namespace

uint64_t DownloadMinutesLeft(uint64_t receivedBytes, uint64_t totalBytes, double seconds)
{
    const uint64_t doneKB = receivedBytes / 1024;
    const uint64_t totalKB = totalBytes / 1024;
    // Whole kB: fewer than 1024 bytes received counts as nothing arrived, and a total at or below
    // what is done gives 0 instead of an unsigned underflow.
    if (seconds <= 0.0 || doneKB == 0 || totalKB <= doneKB)
        return 0;
    const double perSecond = static_cast<double>(doneKB) / seconds;
    const double minutes = static_cast<double>(totalKB - doneKB) / perSecond / 60.0;
    // For example, 1024 of 10240 kB in 60 s is about 17.07 kB/s, so 9216 / 17.07 / 60 gives 9
    // minutes; a near-zero rate is capped before the conversion to an integer.
    return minutes >= 1e15 ? uint64_t{1000000000000000} : static_cast<uint64_t>(minutes);
}

std::wstring DownloadStatusText(uint64_t receivedBytes, uint64_t totalBytes, double seconds)
{
    if (totalBytes == 0)
        return std::wstring();
    const uint64_t doneKB = receivedBytes / 1024;
    const uint64_t totalKB = totalBytes / 1024;
    const uint64_t minutes = DownloadMinutesLeft(receivedBytes, totalBytes, seconds);
    // Up to 60 minutes uses the minutes text, with 0 shown as 1; 61 minutes becomes 1 hour and 1
    // minute.
    if (minutes <= 60)
        return WithCounts(LoadMessage(MSG_PROGRESS_MINUTES), {doneKB, totalKB, minutes < 1 ? 1 : minutes});
    return WithCounts(LoadMessage(MSG_PROGRESS_HOURS), {doneKB, totalKB, minutes / 60, minutes % 60});
}

std::string DownloadProgressLine(uint64_t receivedBytes, uint64_t totalBytes, double seconds)
{
    std::string line = Mebibytes(receivedBytes);
    if (totalBytes != 0)
        line += " of " + Mebibytes(totalBytes);
    if (seconds <= 0.0 || receivedBytes == 0)
        return line;
    const double perSecond = static_cast<double>(receivedBytes) / seconds;
    line += ", " + Mebibytes(static_cast<uint64_t>(perSecond)) + "/s";
    if (totalBytes > receivedBytes) {
        const double left = static_cast<double>(totalBytes - receivedBytes) / perSecond;
        // Clamped like the minutes estimate; for example, 30 MiB left at 1.5 MiB/s is 20 s, which
        // is printed as 0:20.
        const uint64_t secondsLeft = left >= 1e12 ? uint64_t{1000000000000} : static_cast<uint64_t>(left);
        char text[48];
        if (secondsLeft >= 3600)
            std::snprintf(text, sizeof text, ", %llu:%02llu:%02llu left",
                          static_cast<unsigned long long>(secondsLeft / 3600),
                          static_cast<unsigned long long>(secondsLeft / 60 % 60),
                          static_cast<unsigned long long>(secondsLeft % 60));
        else
            std::snprintf(text, sizeof text, ", %llu:%02llu left", static_cast<unsigned long long>(secondsLeft / 60),
                          static_cast<unsigned long long>(secondsLeft % 60));
        line += text;
    }
    return line;
}

} // namespace VexaPatch
