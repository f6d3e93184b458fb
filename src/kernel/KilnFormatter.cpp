/*
 * Formats printf-style text into a fixed inline buffer and, only when the result does not fit,
 * into a larger heap buffer that the same formatter keeps and reuses. A failure leaves empty text
 * with length 0. FormatText and FormatTextV wrap one formatter call into a std::string.
 */
#include "kernel/KilnFormatter.h"

#include <cstdio>

namespace Kiln {

Formatter::Formatter() : m_text(m_first)
{
    m_first[0] = '\0';
}

Formatter::~Formatter() = default;

bool Formatter::FormatV(const char* format, va_list args)
{
    m_text = m_first;
    m_length = 0;
    m_first[0] = '\0';
    if (format == nullptr)
        return false;

    va_list copy;
    // The argument list is copied for each vsnprintf call because a single pass consumes it.
    va_copy(copy, args);
    const int needed = std::vsnprintf(m_first, sizeof m_first, format, copy);
    va_end(copy);
    if (needed < 0) {
        m_first[0] = '\0';
        return false;
    }
    if (static_cast<size_t>(needed) < sizeof m_first) {
        m_length = static_cast<size_t>(needed);
        return true;
    }
    m_first[0] = '\0';

    // The C runtime tells the length at once, so the sizes that would have failed are skipped:
    // the buffer is the first size of the sequence that holds the text.
    const size_t total = static_cast<size_t>(needed) + 1;
    size_t size = FORMAT_SECOND_SIZE;
    // The size grows fourfold from the second size: text needing five times that size gets sixteen
    // times it, unless the maximum stops the growth first and the call fails.
    while (size < total && size < FORMAT_MAX_SIZE)
        size *= 4;
    if (total > size)
        return false;
    // The heap buffer only ever grows, so repeated long texts reuse it.
    if (m_grownSize < size) {
        m_grown.reset(new char[size]);
        m_grownSize = size;
    }
    va_copy(copy, args);
    const int written = std::vsnprintf(m_grown.get(), m_grownSize, format, copy);
    va_end(copy);
    // Any length other than the one the first pass reported is treated as failure.
    if (written != needed) {
        m_grown[0] = '\0';
        return false;
    }
    m_text = m_grown.get();
    m_length = static_cast<size_t>(written);
    return true;
}

bool Formatter::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool ok = FormatV(format, args);
    va_end(args);
    return ok;
}

std::string FormatTextV(const char* format, va_list args)
{
    Formatter formatter;
    formatter.FormatV(format, args);
    return std::string(formatter.Text(), formatter.Length());
}

std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    return text;
}

} // namespace Kiln
