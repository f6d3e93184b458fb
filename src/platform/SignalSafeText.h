// Text building and output for code that runs inside a signal handler: a fixed buffer on the caller's
// stack, no allocation, no locale, no stdio; output only through write(2).
//
// Everything here is signal-safe.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace OS {

// signal-safe. Writes all of `size` bytes unless the descriptor fails; retries on EINTR and on
// short writes. Returns false when a byte could not be written.
inline bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// signal-safe. A text of at most N - 1 characters, always terminated; what does not fit is dropped.
template <size_t N> class SignalSafeText
{
public:
    SignalSafeText() { m_text[0] = '\0'; }

    SignalSafeText& Append(const char* text)
    {
        while (text != nullptr && *text != '\0' && m_length + 1 < N)
            m_text[m_length++] = *text++;
        m_text[m_length] = '\0';
        return *this;
    }

    SignalSafeText& Append(char c)
    {
        if (m_length + 1 < N)
            m_text[m_length++] = c;
        m_text[m_length] = '\0';
        return *this;
    }

    SignalSafeText& AppendDecimal(int64_t value, int minimumDigits = 1)
    {
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        if (value < 0)
            Append('-');
        return AppendUnsigned(magnitude, 10, minimumDigits);
    }

    // Lower-case hexadecimal without a prefix.
    SignalSafeText& AppendHex(uint64_t value, int minimumDigits = 1)
    {
        return AppendUnsigned(value, 16, minimumDigits);
    }

    const char* Text() const { return m_text; }
    size_t Length() const { return m_length; }
    void Clear()
    {
        m_length = 0;
        m_text[0] = '\0';
    }

    bool WriteTo(int fd) const { return WriteAll(fd, m_text, m_length); }

private:
    SignalSafeText& AppendUnsigned(uint64_t value, unsigned base, int minimumDigits)
    {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 && count < 24);
        while (count < minimumDigits && count < 24)
            digits[count++] = '0';
        while (count > 0)
            Append(digits[--count]);
        return *this;
    }

    char m_text[N];
    size_t m_length = 0;
};

} // namespace OS
