// The console patcher's gauge: a one-line progress bar on standard error, drawn only when standard
// error is a terminal. It also serialises everything the console patcher writes, so that a status
// line or a message never lands in the middle of the bar: writers go through Write, which takes the
// bar off the line, writes, and draws it again.
//
// Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace VexaPatch {

class ConsoleProgressBar
{
public:
    // The process-wide bar.
    static ConsoleProgressBar& Get();

    // Switches drawing on or off (on only makes sense for a terminal). Off at start.
    void SetEnabled(bool enabled);

    // The gauge operations the job asks for. A range of 0 or below shows an empty bar. A new range
    // starts a new stage at 0; within a stage a lower value than the last is ignored.
    void SetRange(int32_t range);
    void SetValue(int32_t value);

    // Shows a download: the bar at the received share of the total (empty when the total is
    // unknown) followed by the bytes received, the total, the rate and the time left.
    void SetDownload(uint64_t received, uint64_t total, double seconds);
    // Back to the gauge operations' bar after a download.
    void EndDownload();

    // Runs `write` with the bar taken off its line; the bar is drawn again afterwards.
    void Write(const std::function<void()>& write);

    // Takes the bar off its line for good (the job has ended).
    void Finish();

    // The text of the bar for a fraction, without the leading carriage return: "[####....]  45%".
    static std::string Render(int32_t value, int32_t range, int width);

    // The whole line: the bar, and `extra` after it, within `columns` - 1 characters (0: the width
    // is not known, no limit); the bar shrinks first, then `extra` is cut.
    static std::string Line(int32_t value, int32_t range, const std::string& extra, int columns);

private:
    ConsoleProgressBar() = default;
    void DrawLocked();
    void EraseLocked();

    bool m_enabled = false;
    bool m_drawn = false;
    bool m_finished = false;
    int32_t m_range = 100;
    int32_t m_value = 0;
    int m_lastPercent = -1;
    // The download line shown after the bar; empty when no download runs.
    std::string m_downloadText;
    std::string m_lastDownloadText;
};

} // namespace VexaPatch
