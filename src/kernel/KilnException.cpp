/*
 * Implements the engine exception types. Each holds fixed-size copies of its reason and its
 * call-stack text, so copying one needs no allocation, together with a reported flag and the place
 * in the source that threw it. The subclasses differ only in the name that ClassName returns.
 */
#include "kernel/KilnException.h"

#include <cstring>

namespace Kiln {

namespace {
// Copies at most size - 1 bytes and always ends with a zero, so a long reason is cut rather than
// overrunning; null copies as empty.
void CopyText(char* destination, size_t size, const char* text)
{
    if (text == nullptr)
        text = "";
    size_t length = std::strlen(text);
    if (length >= size)
        length = size - 1;
    std::memcpy(destination, text, length);
    destination[length] = '\0';
}
} // namespace

Exception::Exception(const char* sourceFile, int line, const char* reason)
    : m_reported(false), m_line(line), m_file(sourceFile != nullptr ? sourceFile : "")
{
    // The call-stack text is a fixed message; nothing here captures a real stack.
    CopyText(m_callStack, sizeof m_callStack, "No call stack available\r\n");
    CopyText(m_reason, sizeof m_reason, reason);
}

Exception::Exception(const Exception& other)
    : m_reported(other.m_reported), m_line(other.m_line), m_file(other.m_file)
{
    // The whole arrays are copied, including the bytes after the terminating zero.
    std::memcpy(m_callStack, other.m_callStack, sizeof m_callStack);
    std::memcpy(m_reason, other.m_reason, sizeof m_reason);
}

Exception& Exception::operator=(const Exception& other)
{
    if (this != &other) {
        std::memcpy(m_callStack, other.m_callStack, sizeof m_callStack);
        std::memcpy(m_reason, other.m_reason, sizeof m_reason);
        m_reported = other.m_reported;
        m_line = other.m_line;
        m_file = other.m_file;
    }
    return *this;
}

Exception::~Exception() = default;

const char* Exception::ClassName() const { return "Unknown"; }
const char* AssertEx::ClassName() const { return "Assert"; }
bool Exception::IsReported() const { return m_reported; }
const char* Exception::CallStack() const { return m_callStack; }
const char* Exception::Reason() const { return m_reason; }

const char* FileEx::ClassName() const { return "File"; }

} // namespace Kiln

const char* ZenthraEx::ClassName() const { return "Zenthra Error"; }
