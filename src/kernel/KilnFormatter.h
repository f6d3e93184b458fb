// The engine formatter: printf-style formatting into a buffer that grows by the engine's rule,
// 1024 bytes first, then 32 KiB, then four times the size for each further try, up to 32 MiB.
// A message that needs more than 32 MiB (its terminating zero included), or that the C runtime
// cannot format, comes out empty. Any thread; one Formatter object belongs to one thread at a time.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>

namespace Kiln {

inline constexpr size_t FORMAT_FIRST_SIZE = 1024;
inline constexpr size_t FORMAT_SECOND_SIZE = 32 * 1024;
inline constexpr size_t FORMAT_MAX_SIZE = 32 * 1024 * 1024;

class Formatter
{
public:
    Formatter();
    ~Formatter();
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    // Formats; returns false and leaves the text "" when the message does not fit or cannot be
    // formatted. `args` is read through a copy; the caller still owns it.
    bool FormatV(const char* format, va_list args);
    bool Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The text of the last Format, zero-terminated; valid until the next Format or destruction.
    const char* Text() const { return m_text; }
    size_t Length() const { return m_length; }

private:
    char m_first[FORMAT_FIRST_SIZE];
    std::unique_ptr<char[]> m_grown;
    size_t m_grownSize = 0;
    char* m_text;
    size_t m_length = 0;
};

// The formatted text as a std::string ("" when it does not fit, as above).
std::string FormatTextV(const char* format, va_list args);
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Kiln
