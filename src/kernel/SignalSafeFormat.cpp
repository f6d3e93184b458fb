/*
 * Formats a printf subset into a fixed buffer that the caller supplies, without allocating. The
 * main loop copies plain characters. At each '%' it reads flags, width and length modifiers, then
 * writes the converted argument through PutField, or copies an unknown directive as it stands.
 * Output makes every store, drops what does not fit and keeps one byte for the terminator.
 */
#include "kernel/SignalSafeFormat.h"

#include <cstdint>

namespace VexaUtil {

namespace {

class Output
{
public:
    Output(char* out, size_t capacity) : m_out(out), m_capacity(capacity) {}

    void Put(char c)
    {
        // Keeps the last byte free, so Finish always has room: with capacity 4, at most three
        // characters are stored.
        if (m_length + 1 < m_capacity)
            m_out[m_length++] = c;
    }
    void Pad(char c, int count)
    {
        for (int i = 0; i < count; ++i)
            Put(c);
    }
    size_t Finish()
    {
        m_out[m_length] = '\0';
        return m_length;
    }

private:
    char* m_out;
    size_t m_capacity;
    size_t m_length = 0;
};

// Spaces go before the sign, zeros go after it, and left alignment pads with spaces at the end.
// Example: -5 with width 4 gives "  -5" with pad ' ' and "-005" with pad '0', since total is 2 and
// padding is 2.
void PutField(Output& out, const char* text, int length, int width, bool left, char pad, bool negative)
{
    const int total = length + (negative ? 1 : 0);
    const int padding = width > total ? width - total : 0;
    if (!left && pad == ' ')
        out.Pad(' ', padding);
    if (negative)
        out.Put('-');
    if (!left && pad == '0')
        out.Pad('0', padding);
    for (int i = 0; i < length; ++i)
        out.Put(text[i]);
    if (left)
        out.Pad(' ', padding);
}

} // namespace

size_t FormatSignalSafe(char* out, size_t capacity, const char* format, va_list arguments)
{
    // Not even a terminator fits into zero bytes.
    if (capacity == 0)
        return 0;
    Output output(out, capacity);
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            output.Put(*p);
            continue;
        }
        const char* start = p++;
        bool left = false;
        char pad = ' ';
        for (;; ++p) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                pad = '0';
            else
                break;
        }
        int width = 0;
        // The width stops growing once it reaches 1000, which bounds the padding.
        while (*p >= '0' && *p <= '9' && width < 1000)
            width = width * 10 + (*p++ - '0');
        int longs = 0;
        // 'h' is skipped because short arguments arrive promoted to int; 'z' reads the argument as
        // long long.
        for (;; ++p) {
            if (*p == 'l')
                ++longs;
            else if (*p == 'z')
                longs = 2;
            else if (*p != 'h')
                break;
        }
        // As in printf, '-' overrides '0'.
        if (left)
            pad = ' ';
        char digits[24];
        int count = 0;
        switch (*p) {
        case '%':
            output.Put('%');
            break;
        case 'c': {
            const char c = static_cast<char>(va_arg(arguments, int));
            // %c and %s always pad with spaces, even with the '0' flag.
            PutField(output, &c, 1, width, left, ' ', false);
            break;
        }
        case 's': {
            const char* text = va_arg(arguments, const char*);
            if (text == nullptr)
                text = "(null)";
            int length = 0;
            while (text[length] != '\0')
                ++length;
            PutField(output, text, length, width, left, ' ', false);
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            const bool isSigned = *p == 'd' || *p == 'i';
            uint64_t magnitude;
            bool negative = false;
            if (isSigned) {
                const int64_t value = longs >= 2 ? va_arg(arguments, long long)
                                      : longs == 1 ? va_arg(arguments, long)
                                                   : va_arg(arguments, int);
                negative = value < 0;
                // The negation is done in unsigned arithmetic, so the most negative value still
                // gets its magnitude, which fits in 64 bits even though its negation does not fit
                // in int64_t.
                magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            } else {
                magnitude = longs >= 2 ? va_arg(arguments, unsigned long long)
                            : longs == 1 ? va_arg(arguments, unsigned long)
                                         : va_arg(arguments, unsigned int);
            }
            const unsigned base = (*p == 'x' || *p == 'X') ? 16 : 10;
            const char* set = *p == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            // Digits come out least significant first. 24 bytes hold the 20 decimal digits of the
            // largest 64-bit value.
            char reversed[24];
            do {
                reversed[count++] = set[magnitude % base];
                magnitude /= base;
            } while (magnitude != 0);
            for (int i = 0; i < count; ++i)
                digits[i] = reversed[count - 1 - i];
            PutField(output, digits, count, width, left, pad, negative);
            break;
        }
        default:
            // Not ours: copy the directive as it stands.
            for (const char* q = start; q <= p && *q != '\0'; ++q)
                output.Put(*q);
            // The directive ran into the end of the format. Returning here keeps the loop's ++p
            // from stepping past the terminator.
            if (*p == '\0')
                return output.Finish();
            break;
        }
    }
    return output.Finish();
}

size_t FormatSignalSafe(char* out, size_t capacity, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const size_t length = FormatSignalSafe(out, capacity, format, arguments);
    va_end(arguments);
    return length;
}

} // namespace VexaUtil
