// Marker base of the OS layer's classes that own a handle: they are neither copied nor moved.
#pragma once

namespace OS {

class NonCopyable
{
protected:
    NonCopyable() = default;
    ~NonCopyable() = default;

public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};

} // namespace OS
