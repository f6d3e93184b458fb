/*
 * Keeps one process-wide bar whose state sits behind a single static mutex. Every public call
 * takes that mutex, updates the state and calls DrawLocked or EraseLocked, so all output passing
 * through Write is serialised with the bar. DrawLocked writes only when the per-mille position or
 * the download text has changed.
 */
#include "app/console/ConsoleProgressBar.h"

#include "app/DownloadProgressText.h"
#include "platform/SafeWrite.h"
#include "platform/TerminalSize.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

namespace VexaPatch {

namespace {

std::mutex& OutputLock()
{
    static std::mutex lock;
    return lock;
}

constexpr int BAR_WIDTH = 40;
constexpr int MIN_BAR_WIDTH = 10;
// "[" "] " and "100%" around the bar.
constexpr int BAR_FRAME = 7;

} // namespace

ConsoleProgressBar& ConsoleProgressBar::Get()
{
    // Never deleted, so no destructor runs at exit and late writers still find a live object.
    static ConsoleProgressBar* const bar = new ConsoleProgressBar();
    return *bar;
}

void ConsoleProgressBar::SetEnabled(bool enabled)
{
    std::lock_guard<std::mutex> lock(OutputLock());
    m_enabled = enabled;
}

std::string ConsoleProgressBar::Render(int32_t value, int32_t range, int width)
{
    // For example, Render(45, 100, 10) fills 4 of 10 cells and gives "[####......]  45%"; a range
    // of 0 or below gives an empty bar at 0%.
    const double fraction = range > 0 ? std::clamp(static_cast<double>(value) / range, 0.0, 1.0) : 0.0;
    const int filled = static_cast<int>(fraction * width);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(width - filled), '.') + "] " + percent;
}

std::string ConsoleProgressBar::Line(int32_t value, int32_t range, const std::string& extra, int columns)
{
    // The last column stays free: a line that fills it makes some terminals wrap, and the carriage
    // return would then redraw only the second line, leaving the first one behind.
    const int room = columns > 0 ? columns - 1 : BAR_WIDTH + BAR_FRAME + 2 + static_cast<int>(extra.size());
    const int barWidth =
        std::clamp(room - BAR_FRAME - (extra.empty() ? 0 : 2 + static_cast<int>(extra.size())), MIN_BAR_WIDTH,
                   BAR_WIDTH);
    std::string line = Render(value, range, barWidth);
    if (!extra.empty())
        line += "  " + extra;
    if (static_cast<int>(line.size()) > room)
        line.resize(static_cast<size_t>(std::max(room, 0)));
    return line;
}

void ConsoleProgressBar::SetRange(int32_t range)
{
    std::lock_guard<std::mutex> lock(OutputLock());
    // A new range is a new stage: its values start again from nothing.
    m_range = range;
    m_value = 0;
    DrawLocked();
}

void ConsoleProgressBar::SetValue(int32_t value)
{
    std::lock_guard<std::mutex> lock(OutputLock());
    // Within one stage the bar never goes back.
    m_value = std::max(m_value, value);
    DrawLocked();
}

void ConsoleProgressBar::SetDownload(uint64_t received, uint64_t total, double seconds)
{
    std::lock_guard<std::mutex> lock(OutputLock());
    // A download is shown per mille of its total, whatever range the job's gauge had.
    m_range = 1000;
    m_value = total == 0 ? 0 : static_cast<int32_t>(std::min<uint64_t>(received, total) * 1000 / total);
    m_downloadText = DownloadProgressLine(received, total, seconds);
    DrawLocked();
}

void ConsoleProgressBar::EndDownload()
{
    std::lock_guard<std::mutex> lock(OutputLock());
    m_downloadText.clear();
    EraseLocked();
}

void ConsoleProgressBar::Write(const std::function<void()>& write)
{
    std::lock_guard<std::mutex> lock(OutputLock());
    const bool wasDrawn = m_drawn;
    EraseLocked();
    write();
    // m_lastPercent stays at 0 or above once a bar has been drawn, even after EndDownload erased
    // it. Resetting it then makes the bar come back under the new line.
    if (wasDrawn || m_lastPercent >= 0) {
        m_lastPercent = -1;
        DrawLocked();
    }
}

void ConsoleProgressBar::Finish()
{
    std::lock_guard<std::mutex> lock(OutputLock());
    EraseLocked();
    m_finished = true;
}

void ConsoleProgressBar::DrawLocked()
{
    if (!m_enabled || m_finished)
        return;
    const double fraction = m_range > 0 ? std::clamp(static_cast<double>(m_value) / m_range, 0.0, 1.0) : 0.0;
    // Per mille, so the bar is redrawn at each tenth of a percent and not on every value.
    const int percent = static_cast<int>(fraction * 1000);
    if (m_drawn && percent == m_lastPercent && m_downloadText == m_lastDownloadText)
        return;
    m_lastPercent = percent;
    m_lastDownloadText = m_downloadText;
    const std::string bar = Line(m_value, m_range, m_downloadText, OS::TerminalColumns(STDERR_FILENO));
    // A shorter line than the last one must not leave the old one's tail.
    OS::WriteWithoutSignal(STDERR_FILENO, "\r" + bar + "\033[K", 0);
    m_drawn = true;
}

void ConsoleProgressBar::EraseLocked()
{
    if (!m_drawn)
        return;
    OS::WriteWithoutSignal(STDERR_FILENO, "\r\033[K", 0);
    m_drawn = false;
}

} // namespace VexaPatch
