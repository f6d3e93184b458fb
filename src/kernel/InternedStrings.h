// The engine-wide table of interned strings: one shared, counted entry per distinct text, in 997
// buckets. An entry whose count has fallen to 0 stays until CollectInterned reaches its bucket, so
// that a text released and soon interned again keeps its entry. Any thread: one lock for the table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kiln {

struct InternedString;

inline constexpr uint32_t INTERNED_BUCKET_COUNT = 997;

// The entry for these `length` bytes (zeros among them kept) with its count raised; a text not yet
// in the table gets a new entry with count 1, memory from the engine string memory. Throws
// std::bad_alloc when that memory is refused or the text is longer than 0x7FFFFFFF bytes.
const InternedString* Intern(const char* text, uint32_t length);

// The text, zero-terminated, and its length, for as long as the caller holds its count.
const char* InternedText(const InternedString* entry);
uint32_t InternedLength(const InternedString* entry);
uint32_t InternedReferenceCount(const InternedString* entry);

// Lowers the count. Null, and an entry whose count is 0 already, are ignored.
void ReleaseInterned(const InternedString* entry);

// Frees the entries of one bucket whose count is 0; each call takes the next bucket, cycling.
void CollectInterned();

// The bucket of a text: the hash of its last 16 characters at most (h = character XOR (h * 8),
// from 0) modulo 997.
uint32_t InternedBucketOf(const char* text, uint32_t length);

// How many entries the table holds, counted or not.
size_t InternedEntryCount();

} // namespace Kiln
