/*
 * Keeps one reference-counted copy of each distinct byte string in a process-wide hash table
 * guarded by a single lock. Intern hashes the text to a bucket, then either finds a matching entry
 * and raises its count, or allocates a header-plus-characters block from the engine string memory.
 * A found entry moves to the front of its bucket. ReleaseInterned only lowers counts;
 * CollectInterned later frees zero-count entries one bucket per call, so an entry at zero can
 * still be found and revived until its bucket is swept.
 */
#include "kernel/InternedStrings.h"

#include "kernel/StringMemory.h"
#include "kernel/SyncObject.h"

#include <atomic>
#include <cstring>
#include <new>

namespace Kiln {

// The header sits directly before its characters in one allocation; next and prev link it into its
// bucket's list.
struct InternedString
{
    InternedString* next;
    InternedString* prev;
    std::atomic<uint32_t> references;
    uint32_t length;
    // The characters and a zero follow.
};

namespace {

constexpr uint32_t MAX_INTERNED_LENGTH = 0x7FFFFFFF;
constexpr uint32_t HASHED_TAIL = 16;

struct Bucket
{
    InternedString* head = nullptr;
    uint32_t count = 0;
};

struct InternTable
{
    CriticalSection lock;
    Bucket buckets[INTERNED_BUCKET_COUNT];
    // The index of the bucket that the next CollectInterned call sweeps.
    uint32_t nextToCollect = 0;
    size_t entries = 0;
};

// Made on first use and never destroyed (entries may be released during static destruction).
InternTable& Table()
{
    static InternTable* table = new InternTable;
    return *table;
}

char* Characters(const InternedString* entry)
{
    return reinterpret_cast<char*>(const_cast<InternedString*>(entry)) + sizeof(InternedString);
}

size_t EntrySize(uint32_t length)
{
    // Leaves room for the 24-byte header, the characters and the zero, rounded to 16: length 5
    // needs 30 bytes and gets (5 + 41) & ~15 = 32.
    return (size_t{length} + 41) & ~size_t{15};
}

void Unlink(Bucket& bucket, InternedString* entry)
{
    if (entry->prev != nullptr)
        entry->prev->next = entry->next;
    else
        bucket.head = entry->next;
    if (entry->next != nullptr)
        entry->next->prev = entry->prev;
    --bucket.count;
}

void PushFront(Bucket& bucket, InternedString* entry)
{
    entry->prev = nullptr;
    entry->next = bucket.head;
    if (bucket.head != nullptr)
        bucket.head->prev = entry;
    bucket.head = entry;
    ++bucket.count;
}

} // namespace

static_assert(sizeof(InternedString) == 24, "the entry size rule counts on a 24-byte header");

uint32_t InternedBucketOf(const char* text, uint32_t length)
{
    uint32_t hash = 0;
    // At most the last 16 characters feed the hash; "ab" gives 97, then 98 ^ 776 = 874, so it
    // lands in bucket 874.
    for (uint32_t i = length > HASHED_TAIL ? length - HASHED_TAIL : 0; i < length; ++i)
        hash = static_cast<unsigned char>(text[i]) ^ (hash * 8);
    return hash % INTERNED_BUCKET_COUNT;
}

const InternedString* Intern(const char* text, uint32_t length)
{
    if (text == nullptr)
        length = 0;
    if (length > MAX_INTERNED_LENGTH)
        throw std::bad_alloc();
    // Null or empty text becomes "" so that memcmp and memcpy below always get a valid pointer.
    if (length == 0)
        text = "";

    InternTable& table = Table();
    Bucket& bucket = table.buckets[InternedBucketOf(text, length)];
    ScopedLock lock(table.lock);
    for (InternedString* entry = bucket.head; entry != nullptr; entry = entry->next) {
        if (entry->length != length || std::memcmp(Characters(entry), text, length) != 0)
            continue;
        entry->references.fetch_add(1, std::memory_order_relaxed);
        // A found entry moves to the front, so later lookups of the same text reach it sooner.
        if (entry != bucket.head) {
            Unlink(bucket, entry);
            PushFront(bucket, entry);
        }
        return entry;
    }

    InternedString* entry = static_cast<InternedString*>(StringMemory::Engine().Allocate(EntrySize(length)));
    // The atomic is constructed in place because the memory comes raw from the allocator;
    // PushFront sets the links.
    new (&entry->references) std::atomic<uint32_t>(1);
    entry->length = length;
    std::memcpy(Characters(entry), text, length);
    Characters(entry)[length] = '\0';
    PushFront(bucket, entry);
    ++table.entries;
    return entry;
}

const char* InternedText(const InternedString* entry)
{
    return Characters(entry);
}

uint32_t InternedLength(const InternedString* entry)
{
    return entry->length;
}

uint32_t InternedReferenceCount(const InternedString* entry)
{
    return entry->references.load(std::memory_order_relaxed);
}

void ReleaseInterned(const InternedString* entry)
{
    if (entry == nullptr)
        return;
    auto& references = const_cast<InternedString*>(entry)->references;
    uint32_t count = references.load(std::memory_order_relaxed);
    // Lowers the count by one unless it is already 0, retrying when another thread changed it in
    // between; only CollectInterned frees the entry.
    while (count != 0 && !references.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
}

void CollectInterned()
{
    InternTable& table = Table();
    ScopedLock lock(table.lock);
    Bucket& bucket = table.buckets[table.nextToCollect];
    table.nextToCollect = (table.nextToCollect + 1) % INTERNED_BUCKET_COUNT;
    InternedString* entry = bucket.head;
    while (entry != nullptr) {
        // The next link is saved first because freeing the entry would lose it.
        InternedString* next = entry->next;
        if (entry->references.load(std::memory_order_acquire) == 0) {
            Unlink(bucket, entry);
            --table.entries;
            StringMemory::Engine().Free(entry, EntrySize(entry->length));
        }
        entry = next;
    }
}

size_t InternedEntryCount()
{
    InternTable& table = Table();
    ScopedLock lock(table.lock);
    return table.entries;
}

} // namespace Kiln
