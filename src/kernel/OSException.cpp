/*
 * Describe stores its text in m_described so that what() can return a pointer that outlives the
 * call.
 */
#include "kernel/OSException.h"

std::string OSException::Describe() const
{
    m_described = m_message;
    return m_message;
}

const char* OSException::what() const noexcept
{
    try {
        Describe();
    } catch (...) {
        return "OSException";
    }
    return m_described.c_str();
}
