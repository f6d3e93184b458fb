// A POSIX shared memory object that lives, as a Windows kernel object does, while a process holds
// it open: a table of opener process ids in front of the payload says who does. Dead openers are
// dropped when the next process opens it; the last handle to close removes the name. The table and
// the payload's setup are guarded by an advisory lock on the object. Used by NamedMutex and
// SharedMemorySection only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace OS {

class NamedSegment
{
public:
    // Called under the object's lock: `fresh` when no live process had it open (the payload is then
    // zero-filled and must be set up); `alreadyExisted` otherwise.
    using OpenAction = std::function<bool(void* payload, bool fresh)>;

    // Opens (creating) the POSIX object `posixName` with `payloadSize` bytes after the table and
    // maps it. `action` runs under the object's lock; its false undoes the open. Null on failure.
    static NamedSegment* Open(const std::string& posixName, size_t payloadSize, const OpenAction& action,
                              bool& alreadyExisted);
    // Removes this process's handle; the last live handle removes the name. Deletes the object.
    static void Close(NamedSegment* segment);

    void* Payload() const { return m_payload; }
    size_t PayloadSize() const { return m_payloadSize; }

private:
    NamedSegment() = default;
    std::string m_name;
    int m_fd = -1;
    void* m_base = nullptr;
    size_t m_mappedSize = 0;
    void* m_payload = nullptr;
    size_t m_payloadSize = 0;
};

} // namespace OS
