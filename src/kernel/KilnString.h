// The engine string: a pointer to a shared, reference-counted buffer (count, capacity, length, the
// characters and a zero). Copies share the buffer; every change first makes it private (copy on
// write). All empty strings share one static buffer that is never freed. A buffer holds
// (length + 17) rounded down to a multiple of 16 bytes of characters; buffers of 160 bytes or less
// come from the "#StringData" heap, larger ones from Alloc.
//
// Threads: strings that share a buffer may be copied and destroyed on any threads at once (the
// count is changed atomically); one String object is not to be changed by two threads at once.
// Allocation failure throws std::bad_alloc, and so does a text longer than MAX_LENGTH.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace Kiln {

class String
{
public:
    static constexpr uint32_t NOT_FOUND = 0xFFFFFFFF;
    static constexpr uint32_t MAX_LENGTH = 0x7FFFFFFF;

    String();
    String(const char* text);                  // null makes an empty string
    String(const char* text, uint32_t length); // `length` bytes, zeros among them kept
    String(const String& other);
    String(String&& other) noexcept;
    ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const char* text);
    String& Assign(const char* text, uint32_t length);

    // Never null, always zero-terminated.
    const char* CStr() const;
    operator const char*() const { return CStr(); }
    uint32_t Length() const;
    bool IsEmpty() const { return Length() == 0; }
    // The characters the buffer holds without growing (its zero not counted).
    uint32_t Capacity() const;
    // The character at `index`; 0 beyond the end.
    char operator[](uint32_t index) const;

    // Makes the buffer private with room for at least `size` characters. With `keepContents` the
    // text stays (cut to `size` characters when longer), else the string becomes "". Returns the
    // characters, Capacity() + 1 bytes, to write into; SetLength says how many are in use.
    char* Reserve(uint32_t size, bool keepContents = true);
    // After writing through Reserve: `length` <= Capacity(); the zero is written here. Throws
    // std::out_of_range for a longer length or when the buffer is shared again (copied since).
    void SetLength(uint32_t length);

    // printf-style through the engine formatter; a message that does not fit in its largest buffer
    // makes "" (or appends nothing). Arguments may point into this string.
    String& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    String& FormatV(const char* format, va_list args);
    String& AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    String& AppendFormatV(const char* format, va_list args);

    // The text may point into this string.
    String& Append(const char* text);
    String& Append(const char* text, uint32_t length);
    String& Append(const String& other);
    String& operator+=(const char* text) { return Append(text); }
    String& operator+=(const String& other) { return Append(other); }
    String& operator+=(char c) { return Append(&c, 1); }

    // Cuts the text to `length` characters; nothing changes when it is not longer.
    void Truncate(uint32_t length);
    // Back to the shared empty buffer.
    void Clear();

    // Search from `start`; NOT_FOUND when absent or when `start` is beyond the end.
    uint32_t Find(char c, uint32_t start = 0) const;
    uint32_t Find(const char* text, uint32_t start = 0) const;
    uint32_t ReverseFind(char c) const;

    int Compare(const char* text) const;
    // Compares with ASCII letters folded to lower case.
    int CompareNoCase(const char* text) const;
    bool operator==(const char* text) const { return Compare(text) == 0; }
    bool operator==(const String& other) const;

    // How many strings share this buffer (1 for the empty buffer); for tests and diagnostics.
    uint32_t ShareCount() const;

private:
    struct Buffer;

    static Buffer* EmptyBuffer();
    static Buffer* NewBuffer(uint64_t length);
    static void Release(Buffer* buffer);
    bool IsPrivate() const;
    char* Text() const;
    void Adopt(Buffer* buffer);
    void SetLengthUnchecked(uint32_t length);

    Buffer* m_buffer;
};

} // namespace Kiln
