/*
 * Wraps a NamedSegment in a heap-allocated Segment so the header does not need that type. A
 * non-null m_segment means open. Close releases the segment and resets the size, so Create may be
 * called again afterwards.
 */
#include "platform/NamedObjectName.h"
#include "platform/NamedSegmentLinux.h"
#include "platform/SharedMemorySection.h"

namespace OS {

struct SharedMemorySection::Segment
{
    NamedSegment* shared = nullptr;
};

bool SharedMemorySection::Create(const std::string& name, size_t size, bool& alreadyExisted)
{
    alreadyExisted = false;
    // A second Create on an open object fails without touching the mapped segment, and so does a
    // size of zero.
    if (m_segment != nullptr || size == 0)
        return false;
    NamedSegment* shared = NamedSegment::Open(
        PosixObjectName("section", name), size, [](void*, bool) { return true; }, alreadyExisted);
    if (shared == nullptr)
        return false;
    m_segment = new Segment{shared};
    m_size = size;
    return true;
}

void* SharedMemorySection::Data() const
{
    return m_segment != nullptr ? m_segment->shared->Payload() : nullptr;
}

void SharedMemorySection::Close()
{
    if (m_segment == nullptr)
        return;
    NamedSegment::Close(m_segment->shared);
    delete m_segment;
    m_segment = nullptr;
    m_size = 0;
}

} // namespace OS
