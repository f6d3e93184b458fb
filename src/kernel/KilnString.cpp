/*
 * Implements the copy-on-write string. Each String points at a header followed by its characters,
 * and a copy only raises the header's count. Every change first checks IsPrivate: a private buffer
 * with room is written in place, otherwise NewBuffer makes a fresh one, the text is copied in, and
 * Adopt releases the old buffer. SetLengthUnchecked keeps the length and the terminating zero in
 * step. The static empty buffer stands for every empty string and is skipped by Release and by the
 * counting, so it is never freed.
 */
#include "kernel/KilnString.h"

#include "kernel/KilnFormatter.h"
#include "kernel/StringMemory.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

namespace Kiln {

// The characters and their zero follow the header directly.
struct String::Buffer
{
    std::atomic<uint32_t> references;
    uint32_t capacity; // bytes for the characters and the zero; 0 for the empty buffer
    uint32_t length;
};

namespace {

// This must match Buffer's layout, because the characters start at this offset. The static asserts
// in EmptyBuffer and NewBuffer check it.
constexpr size_t HEADER_SIZE = sizeof(std::atomic<uint32_t>) + 2 * sizeof(uint32_t);

// The shared empty buffer: reference count 1, capacity 0, length 0 and its zero byte. Constant
// initialised, so that strings of static objects can use it before any constructor runs. Its count
// is never changed.
struct EmptyStorage
{
    std::atomic<uint32_t> references;
    uint32_t capacity;
    uint32_t length;
    char zero;
};
constinit EmptyStorage g_empty{{1}, 0, 0, '\0'};

uint64_t CapacityFor(uint64_t length)
{
    // The length plus 17, rounded down to a multiple of 16. Length 5 gives 16 bytes, 14 gives 16,
    // and 15 gives 32. The result is always at least length + 2, so the zero always fits.
    return (length + 17) & ~uint64_t{15};
}

uint32_t LengthOf(const char* text)
{
    if (text == nullptr)
        return 0;
    const size_t length = std::strlen(text);
    // A text longer than MAX_LENGTH throws the same bad_alloc as a failed allocation.
    if (length > String::MAX_LENGTH)
        throw std::bad_alloc();
    return static_cast<uint32_t>(length);
}

// Growth for appends: half as much again as needed, so that a string built piece by piece is not
// copied at every step.
uint64_t GrownLength(uint64_t needed)
{
    // Example: needing 100 gives room for 150, capped at MAX_LENGTH.
    const uint64_t grown = needed + needed / 2;
    return grown > String::MAX_LENGTH ? String::MAX_LENGTH : grown;
}

} // namespace

static_assert(sizeof(String::NOT_FOUND) == 4);

String::Buffer* String::EmptyBuffer()
{
    static_assert(offsetof(EmptyStorage, zero) == HEADER_SIZE);
    return reinterpret_cast<Buffer*>(&g_empty);
}

String::Buffer* String::NewBuffer(uint64_t length)
{
    static_assert(sizeof(Buffer) == HEADER_SIZE);
    if (length > MAX_LENGTH)
        throw std::bad_alloc();
    const uint64_t capacity = CapacityFor(length);
    Buffer* buffer =
        static_cast<Buffer*>(StringMemory::Engine().Allocate(static_cast<size_t>(capacity + HEADER_SIZE)));
    // The memory comes raw from StringMemory, so the atomic count is constructed in place.
    new (&buffer->references) std::atomic<uint32_t>(1);
    buffer->capacity = static_cast<uint32_t>(capacity);
    buffer->length = 0;
    reinterpret_cast<char*>(buffer)[HEADER_SIZE] = '\0';
    return buffer;
}

void String::Release(Buffer* buffer)
{
    // The empty buffer is never counted down or freed, and its count stays 1.
    if (buffer == EmptyBuffer())
        return;
    // acq_rel makes the last releaser see every write made through the other sharers before it
    // frees. Free gets the same size Allocate was given, capacity plus header.
    if (buffer->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        StringMemory::Engine().Free(buffer, buffer->capacity + HEADER_SIZE);
}

bool String::IsPrivate() const
{
    // The empty buffer never counts as private, so every writer replaces it rather than writing
    // into the shared static zero.
    return m_buffer != EmptyBuffer() && m_buffer->references.load(std::memory_order_acquire) == 1;
}

char* String::Text() const
{
    return reinterpret_cast<char*>(m_buffer) + HEADER_SIZE;
}

void String::Adopt(Buffer* buffer)
{
    Release(m_buffer);
    m_buffer = buffer;
}

void String::SetLengthUnchecked(uint32_t length)
{
    m_buffer->length = length;
    Text()[length] = '\0';
}

String::String() : m_buffer(EmptyBuffer()) {}

String::String(const char* text) : String(text, LengthOf(text)) {}

String::String(const char* text, uint32_t length) : m_buffer(EmptyBuffer())
{
    Assign(text, length);
}

String::String(const String& other) : m_buffer(other.m_buffer)
{
    if (m_buffer != EmptyBuffer())
        m_buffer->references.fetch_add(1, std::memory_order_relaxed);
}

String::String(String&& other) noexcept : m_buffer(other.m_buffer)
{
    other.m_buffer = EmptyBuffer();
}

String::~String()
{
    Release(m_buffer);
}

String& String::operator=(const String& other)
{
    // Assigning a string that shares this buffer changes nothing. Otherwise the count is raised
    // before Adopt releases the old buffer.
    if (other.m_buffer != m_buffer) {
        if (other.m_buffer != EmptyBuffer())
            other.m_buffer->references.fetch_add(1, std::memory_order_relaxed);
        Adopt(other.m_buffer);
    }
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other) {
        // The buffer moves without any change of count, and `other` falls back to the empty
        // buffer.
        Adopt(other.m_buffer);
        other.m_buffer = EmptyBuffer();
    }
    return *this;
}

String& String::operator=(const char* text)
{
    return Assign(text, LengthOf(text));
}

String& String::Assign(const char* text, uint32_t length)
{
    if (text == nullptr || length == 0) {
        Clear();
        return *this;
    }
    if (length > MAX_LENGTH)
        throw std::bad_alloc();
    // The length must be strictly less than the byte capacity, so the zero at Text()[length] still
    // fits. A shared or too small buffer is replaced, and the text is copied before Adopt releases
    // the old one.
    if (IsPrivate() && length < m_buffer->capacity) {
        std::memmove(Text(), text, length); // the text may be part of this string
    } else {
        Buffer* buffer = NewBuffer(length);
        std::memcpy(reinterpret_cast<char*>(buffer) + HEADER_SIZE, text, length);
        Adopt(buffer);
    }
    SetLengthUnchecked(length);
    return *this;
}

const char* String::CStr() const
{
    return Text();
}

uint32_t String::Length() const
{
    return m_buffer->length;
}

uint32_t String::Capacity() const
{
    // The capacity counts the zero byte. The empty buffer reports 0 instead of wrapping below
    // zero.
    return m_buffer->capacity == 0 ? 0 : m_buffer->capacity - 1;
}

char String::operator[](uint32_t index) const
{
    return index < m_buffer->length ? Text()[index] : '\0';
}

uint32_t String::ShareCount() const
{
    return m_buffer->references.load(std::memory_order_relaxed);
}

char* String::Reserve(uint32_t size, bool keepContents)
{
    // Example: a length of 10 with size 4 keeps 4 characters. With keepContents false, nothing is
    // kept.
    const uint32_t kept = keepContents ? (Length() < size ? Length() : size) : 0;
    // A private buffer that is large enough is reused and never shrunk. The length is still set to
    // `kept`, which drops any tail.
    if (!IsPrivate() || size > Capacity()) {
        Buffer* buffer = NewBuffer(size);
        std::memcpy(reinterpret_cast<char*>(buffer) + HEADER_SIZE, Text(), kept);
        Adopt(buffer);
    }
    SetLengthUnchecked(kept);
    return Text();
}

void String::SetLength(uint32_t length)
{
    // A copy taken after Reserve makes the buffer shared, and writing the length then would change
    // that copy too.
    if (!IsPrivate() || length > Capacity())
        throw std::out_of_range("Kiln::String::SetLength");
    SetLengthUnchecked(length);
}

String& String::FormatV(const char* format, va_list args)
{
    Formatter formatter;
    // The formatter writes into its own buffer, so arguments that point into this string stay
    // valid. A message that does not fit yields length 0, and Assign then clears the string.
    formatter.FormatV(format, args);
    return Assign(formatter.Text(), static_cast<uint32_t>(formatter.Length()));
}

String& String::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
    return *this;
}

String& String::AppendFormatV(const char* format, va_list args)
{
    Formatter formatter;
    formatter.FormatV(format, args);
    return Append(formatter.Text(), static_cast<uint32_t>(formatter.Length()));
}

String& String::AppendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
    return *this;
}

String& String::Append(const char* text)
{
    return Append(text, LengthOf(text));
}

String& String::Append(const String& other)
{
    return Append(other.CStr(), other.Length());
}

String& String::Append(const char* text, uint32_t length)
{
    if (text == nullptr || length == 0)
        return *this;
    const uint32_t oldLength = Length();
    const uint64_t newLength = uint64_t{oldLength} + length;
    if (newLength > MAX_LENGTH)
        throw std::bad_alloc();
    // The append happens in place when the buffer is private and the sum fits Capacity. Otherwise
    // a private string gets half as much again (100 needed gives 150), while a shared one gets
    // exactly the new length.
    if (IsPrivate() && newLength <= Capacity()) {
        std::memmove(Text() + oldLength, text, length);
    } else {
        // The old buffer stays alive until both parts are copied: the text may lie in it.
        Buffer* buffer = NewBuffer(IsPrivate() ? GrownLength(newLength) : newLength);
        char* characters = reinterpret_cast<char*>(buffer) + HEADER_SIZE;
        std::memcpy(characters, Text(), oldLength);
        std::memcpy(characters + oldLength, text, length);
        Adopt(buffer);
    }
    SetLengthUnchecked(static_cast<uint32_t>(newLength));
    return *this;
}

void String::Truncate(uint32_t length)
{
    if (length >= Length())
        return;
    if (length == 0) {
        Clear();
        return;
    }
    // A shared buffer is copied first, keeping the first `length` characters, so the other sharers
    // keep the longer text.
    if (!IsPrivate())
        Reserve(length, true);
    SetLengthUnchecked(length);
}

void String::Clear()
{
    Adopt(EmptyBuffer());
}

uint32_t String::Find(char c, uint32_t start) const
{
    if (start >= Length())
        return NOT_FOUND;
    // memchr scans the remaining Length - start bytes, so zeros inside the text are searched past.
    const void* found = std::memchr(Text() + start, static_cast<unsigned char>(c), Length() - start);
    return found == nullptr ? NOT_FOUND : static_cast<uint32_t>(static_cast<const char*>(found) - Text());
}

uint32_t String::Find(const char* text, uint32_t start) const
{
    // Here a start equal to Length is allowed, so an empty needle at the end is found at Length.
    if (start > Length())
        return NOT_FOUND;
    const std::string_view haystack(Text(), Length());
    const size_t found = haystack.find(text != nullptr ? text : "", start);
    return found == std::string_view::npos ? NOT_FOUND : static_cast<uint32_t>(found);
}

uint32_t String::ReverseFind(char c) const
{
    const size_t found = std::string_view(Text(), Length()).rfind(c);
    return found == std::string_view::npos ? NOT_FOUND : static_cast<uint32_t>(found);
}

int String::Compare(const char* text) const
{
    return std::strcmp(CStr(), text != nullptr ? text : "");
}

int String::CompareNoCase(const char* text) const
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(CStr());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    for (;; ++a, ++b) {
        // Only ASCII A to Z are folded, and other bytes compare unsigned. The result is the
        // difference of the first differing bytes, so "abc" against "ABD" gives 'c' - 'd' = -1.
        const int ca = (*a >= 'A' && *a <= 'Z') ? *a + ('a' - 'A') : *a;
        const int cb = (*b >= 'A' && *b <= 'Z') ? *b + ('a' - 'A') : *b;
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

bool String::operator==(const String& other) const
{
    // This compares length and bytes, so embedded zeros count. The const char* overload uses
    // strcmp and stops at the first zero.
    return Length() == other.Length() && std::memcmp(CStr(), other.CStr(), Length()) == 0;
}

} // namespace Kiln
