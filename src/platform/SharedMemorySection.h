// Named shared memory between processes (the stand-in for a page-file section made with
// CreateFileMappingA and mapped with MapViewOfFile).
//
// A section exists while some process holds it open (processes that ended, also when killed, no
// longer count): the first to create it gets zero-filled memory, later ones see what is there.
// Names are encoded as for NamedMutex. Objects are readable and writable for every user.
// One object must not be opened or closed by two threads at once; the memory itself is shared.
#pragma once

#include <cstddef>
#include <string>

namespace OS {

class SharedMemorySection
{
public:
    SharedMemorySection() = default;
    ~SharedMemorySection() { Close(); }
    SharedMemorySection(const SharedMemorySection&) = delete;
    SharedMemorySection& operator=(const SharedMemorySection&) = delete;

    // Creates or opens the section of `size` bytes and maps it. `alreadyExisted` tells which.
    // False when it cannot be made, opened or mapped, or an existing one is smaller than `size`.
    bool Create(const std::string& name, size_t size, bool& alreadyExisted);

    // The mapped memory (null when not open) and its size.
    void* Data() const;
    size_t Size() const { return m_size; }

    void Close();
    bool IsOpen() const { return m_segment != nullptr; }

private:
    struct Segment;
    Segment* m_segment = nullptr;
    size_t m_size = 0;
};

} // namespace OS
