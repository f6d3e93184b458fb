/*
 * Tests Kiln::String, whose copies share one counted buffer. A change to a shared buffer first
 * makes a private copy. A private buffer is changed in place while it has room. All empty strings
 * point at one shared buffer, and the tests expect it never to be freed. Further tests check
 * buffer sizes and which memory they come from, formatting through the formatter, including its
 * overflow case, search and comparison, and length checks that throw before anything changes. They
 * also cover StringMemory's heap lifetime and share counts kept by two threads at once.
 */
#include "kernel/KilnString.h"

#include "kernel/Alloc.h"
#include "kernel/KilnFormatter.h"
#include "kernel/StringMemory.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using Kiln::String;

// Made during static initialisation and freed during static destruction, in whatever order the
// allocator's own state is made and torn down.
const String g_staticEmpty;
// Made during static initialisation, before main runs, and long enough to need a buffer of its
// own.
const String g_staticText("made before main, long enough for the allocator: ............................"
                          "..........................................................................."
                          "...........................................................................");

TEST(KilnString, StringsOfStaticObjectsWork)
{
    EXPECT_EQ(g_staticEmpty.Length(), 0u);
    EXPECT_EQ(String(g_staticText).Find("made before main"), 0u);
    EXPECT_GT(g_staticText.Length(), 160u);
}

TEST(KilnString, EmptyStringsShareOneBufferThatIsNeverFreed)
{
    const String a;
    const String b(nullptr);
    String c("x");
    c.Clear();
    const String d("");
    for (const String* s : {&a, &b, static_cast<const String*>(&c), &d}) {
        // All four strings hold the same pointer. Their share count reads 1 although four strings
        // hold the buffer, so the empty buffer is not counted like other buffers.
        EXPECT_EQ(s->CStr(), a.CStr());
        EXPECT_STREQ(s->CStr(), "");
        EXPECT_EQ(s->Length(), 0u);
        EXPECT_EQ(s->Capacity(), 0u);
        EXPECT_EQ(s->ShareCount(), 1u);
    }
}

// The buffer is length + 17 rounded down to 16 bytes, less one for the zero. For example, length
// 15 gives 32, so capacity 31; length 142 gives 159 → 144, so 143; length 143 gives 160, so 159.
TEST(KilnString, BuffersHoldTheLengthPlusSeventeenRoundedDownToSixteen)
{
    struct Case
    {
        uint32_t length;
        uint32_t capacity; // characters, the zero not counted
        bool fromAlloc;    // buffer above 160 bytes
    };
    const Case cases[] = {
        {1, 15, false},    {14, 15, false},  {15, 31, false},    {127, 143, false},
        {142, 143, false}, {143, 159, true}, {1000, 1007, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Kiln::AllocStatistics before = Kiln::Alloc::Statistics();
        const std::string text(c.length, 'q');
        String s(text.c_str());
        EXPECT_EQ(s.Length(), c.length);
        EXPECT_EQ(s.Capacity(), c.capacity);
        EXPECT_EQ(std::string(s.CStr()), text);
        const Kiln::AllocStatistics after = Kiln::Alloc::Statistics();
        // A rise in heap requests or pool hits shows that Alloc served the buffer; length 143 is
        // the first case in the list that does so.
        EXPECT_EQ(after.heapRequests + after.poolHits > before.heapRequests + before.poolHits, c.fromAlloc);
    }
}

TEST(KilnString, ChangingASharedStringCopiesItFirst)
{
    using Change = std::function<void(String&)>;
    // Every change must leave the original whole and free the copy from its buffer, including
    // changes that only shrink or clear the text.
    const std::pair<const char*, Change> changes[] = {
        {"Append", [](String& s) { s.Append("!"); }},
        {"operator+= char", [](String& s) { s += '!'; }},
        {"AppendFormat", [](String& s) { s.AppendFormat("%d", 7); }},
        {"Format", [](String& s) { s.Format("%s", "new"); }},
        {"assign text", [](String& s) { s = "other"; }},
        {"Truncate", [](String& s) { s.Truncate(3); }},
        {"Reserve", [](String& s) { s.Reserve(200)[0] = 'S'; }},
        {"Reserve without contents", [](String& s) { s.Reserve(4, false); }},
        {"Clear", [](String& s) { s.Clear(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const String original("shared text");
        String copy(original);
        EXPECT_EQ(copy.CStr(), original.CStr());
        EXPECT_EQ(original.ShareCount(), 2u);
        change(copy);
        EXPECT_STREQ(original.CStr(), "shared text");
        // After the change, the original is the only holder of its buffer.
        EXPECT_EQ(original.ShareCount(), 1u);
        EXPECT_NE(copy.CStr(), original.CStr());
    }

    String assigned;
    {
        const String source("lives on");
        // Assignment shares the buffer; when `source` goes out of scope, `assigned` keeps it
        // alone.
        assigned = source;
        EXPECT_EQ(source.ShareCount(), 2u);
    }
    EXPECT_STREQ(assigned.CStr(), "lives on");
    EXPECT_EQ(assigned.ShareCount(), 1u);
    String moved(std::move(assigned));
    EXPECT_STREQ(moved.CStr(), "lives on");
    // Moving leaves the source empty rather than sharing.
    EXPECT_TRUE(assigned.IsEmpty());
}

TEST(KilnString, PrivateBuffersAreChangedInPlaceWhileTheyHaveRoom)
{
    String s("abc");
    const char* characters = s.CStr();
    s.Append("defghijkl"); // 12 of 15
    s.Truncate(2);
    s += 'Z';
    // "abc" + "defghijkl" is 12 of the 15 characters, and "123456" also fits, so the pointer never
    // changes.
    s.Format("%d", 123456);
    EXPECT_EQ(s.CStr(), characters);
    EXPECT_STREQ(s.CStr(), "123456");

    // Reserve returns the writable buffer with the current text. After a write past the end,
    // SetLength(7) takes the new character into the text.
    char* raw = s.Reserve(100);
    EXPECT_GE(s.Capacity(), 100u);
    EXPECT_STREQ(raw, "123456");
    raw[6] = '7';
    s.SetLength(7);
    EXPECT_STREQ(s.CStr(), "1234567");
    // Reserving less than the length cuts the text to that size.
    EXPECT_STREQ(s.Reserve(3), "123");
}

TEST(KilnString, FormattingAndAppendingMayReadTheStringItself)
{
    String s("ab");
    // Appending the string to itself turns "ab" into "abab".
    s.Append(s);
    EXPECT_STREQ(s.CStr(), "abab");
    // Appends "ba" from inside the string's own buffer, giving "ababba".
    s.Append(s.CStr() + 1, 2); // within the room of the buffer
    EXPECT_STREQ(s.CStr(), "ababba");
    // The lengths go 6, 12, 24, 48, 96, 192, 384, and the loop ends at 384, the first length of
    // 200 or more.
    while (s.Length() < 200)
        s.Append(s); // each one grows the buffer
    EXPECT_EQ(s.Length(), 384u);
    EXPECT_EQ(s.Find("ababbaababba"), 0u);
    // The arguments point at the last 4 and the last 2 characters ("abba" and "ba") of the buffer
    // that is being overwritten.
    s.Format("<%s|%s>", s.CStr() + 380, s.CStr() + 382);
    EXPECT_STREQ(s.CStr(), "<abba|ba>");
    s.AppendFormat("%s%s", s.CStr(), "!");
    EXPECT_STREQ(s.CStr(), "<abba|ba><abba|ba>!");
    // Assigns from a pointer 10 characters into the string itself.
    s = s.CStr() + 10;
    EXPECT_STREQ(s.CStr(), "abba|ba>!");
}

TEST(KilnString, AMessageBeyondTheFormattersLargestBufferMakesAnEmptyString)
{
    String s("before");
    // Overflow in Format empties the string. Overflow in AppendFormat leaves "kept" as it was, and
    // a large append that fits gives 4 + 40000 = 40004.
    s.Format("%*s", static_cast<int>(Kiln::FORMAT_MAX_SIZE), "x");
    EXPECT_TRUE(s.IsEmpty());
    s = "kept";
    s.AppendFormat("%*s", static_cast<int>(Kiln::FORMAT_MAX_SIZE), "x");
    EXPECT_STREQ(s.CStr(), "kept");
    s.AppendFormat("%*s", 40000, "y");
    EXPECT_EQ(s.Length(), 40004u);
}

TEST(KilnString, SearchTruncationAndComparison)
{
    const String s("Engine.Log.Channel");
    struct Case
    {
        uint32_t found;
        uint32_t expected;
    };
    // A start past the end gives NOT_FOUND. An empty needle is found at the start itself, even at
    // the length (18), but not at 19.
    const Case cases[] = {
        {s.Find('.'), 6},
        {s.Find('.', 7), 10},
        {s.Find('.', 11), String::NOT_FOUND},
        {s.Find('E', 100), String::NOT_FOUND},
        {s.Find("Log"), 7},
        {s.Find("Log", 8), String::NOT_FOUND},
        {s.Find(""), 0},
        {s.Find("", 18), 18},
        {s.Find("l", 19), String::NOT_FOUND},
        {s.ReverseFind('.'), 10},
        {s.ReverseFind('#'), String::NOT_FOUND},
        {String().ReverseFind('x'), String::NOT_FOUND},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].found, cases[i].expected);
    }

    String t(s);
    t.Truncate(100);
    // Truncating to more than the length changes nothing, so the buffer stays shared.
    EXPECT_EQ(t.CStr(), s.CStr()); // nothing to cut: still shared
    t.Truncate(6);
    EXPECT_STREQ(t.CStr(), "Engine");
    // Indexing at or beyond the length gives '\0', even at 1000.
    EXPECT_EQ(t[5], 'e');
    EXPECT_EQ(t[6], '\0');
    EXPECT_EQ(t[1000], '\0');
    t.Truncate(0);
    EXPECT_TRUE(t.IsEmpty());

    EXPECT_TRUE(s == "Engine.Log.Channel");
    EXPECT_EQ(s.CompareNoCase("ENGINE.log.channel"), 0);
    EXPECT_LT(s.CompareNoCase("engine.log.channelz"), 0);
    EXPECT_GT(s.Compare("Engine"), 0);
    // The explicit length keeps characters after an embedded zero, and == compares all 3.
    EXPECT_TRUE(String("a\0b", 3) == String("a\0b", 3));
    EXPECT_FALSE(String("a\0b", 3) == String("a\0c", 3));
    EXPECT_EQ(String("a\0b", 3).Length(), 3u);
}

TEST(KilnString, LengthsBeyondTheLimitOrTheBufferAreRefusedBeforeAnyChange)
{
    String s("abc");
    // Each call throws before anything changes, so the text is still "abc" afterwards: the append
    // would pass MAX_LENGTH, the reserve is too large, and the new length would pass the capacity.
    EXPECT_THROW(s.Append(s.CStr(), String::MAX_LENGTH), std::bad_alloc);
    EXPECT_THROW(s.Reserve(0xFFFFFFFF), std::bad_alloc);
    EXPECT_THROW(s.SetLength(s.Capacity() + 1), std::out_of_range);
    EXPECT_STREQ(s.CStr(), "abc");
    const String copy(s);
    // The buffer is shared with `copy`, so shortening it in place would change the copy too.
    EXPECT_THROW(s.SetLength(1), std::out_of_range); // would cut the copy too
    EXPECT_STREQ(copy.CStr(), "abc");
    // The empty buffer has capacity 0, so even SetLength(0) is refused.
    EXPECT_THROW(String().SetLength(0), std::out_of_range);
}

TEST(KilnString, TheStringHeapIsMadeOnDemandAndDestroyedWhenEmpty)
{
    // A block above STRING_HEAP_LIMIT never creates the heap. The first block at or below the
    // limit creates it, and freeing the last such block destroys it; a later small block makes it
    // again. Free takes the size, which it needs to route the block.
    Kiln::StringMemory memory;
    EXPECT_FALSE(memory.HeapExists());
    void* large = memory.Allocate(Kiln::STRING_HEAP_LIMIT + 1);
    EXPECT_FALSE(memory.HeapExists());
    void* a = memory.Allocate(Kiln::STRING_HEAP_LIMIT);
    void* b = memory.Allocate(16);
    EXPECT_TRUE(memory.HeapExists());
    memory.Free(a, Kiln::STRING_HEAP_LIMIT);
    EXPECT_TRUE(memory.HeapExists());
    memory.Free(b, 16);
    EXPECT_FALSE(memory.HeapExists());
    void* c = memory.Allocate(24);
    EXPECT_TRUE(memory.HeapExists());
    memory.Free(c, 24);
    memory.Free(large, Kiln::STRING_HEAP_LIMIT + 1);
    EXPECT_FALSE(memory.HeapExists());
}

// Each thread copies and assigns 50000 times. A final count of 1 shows that no increment or
// decrement was lost.
TEST(KilnString, CopiesOnTwoThreadsCountTheSharedBufferExactly)
{
    const String shared("shared between threads, long enough for its own buffer");
    auto work = [&shared] {
        for (int i = 0; i < 50000; ++i) {
            String copy(shared);
            String second;
            second = copy;
        }
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
    EXPECT_EQ(shared.ShareCount(), 1u);
}

} // namespace
