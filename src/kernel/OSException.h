// The exception of the OS layer: thrown only when an operation on a thread, event or mutex handle
// itself fails. The free handle functions throw it with an empty message.
#pragma once

#include <exception>
#include <string>

class OSException : public std::exception
{
public:
    OSException() = default;
    explicit OSException(std::string message) : m_message(std::move(message)) {}
    ~OSException() override = default;

    // The message; what() hands out the text of the last call.
    virtual std::string Describe() const;
    const char* what() const noexcept override;

private:
    std::string m_message;
    mutable std::string m_described;
};
