/*
 * Tests the process-wide interned-string table. Intern returns one shared entry per distinct byte
 * sequence and counts references to it, and ReleaseInterned drops a reference without going below
 * zero. Entries with no references stay counted until CollectInterned sweeps their bucket, and
 * calling it INTERNED_BUCKET_COUNT times is how the tests sweep the whole table. All tests share
 * the table, so each one releases every reference it took and sweeps at its end, leaving the entry
 * count as it found it.
 */
#include "kernel/InternedStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Kiln::Intern;
using Kiln::ReleaseInterned;

// Makes one CollectInterned call for each bucket, which is enough to sweep every entry.
void CollectEveryBucket()
{
    for (uint32_t i = 0; i < Kiln::INTERNED_BUCKET_COUNT; ++i)
        Kiln::CollectInterned();
}

TEST(InternedStrings, EqualTextsShareOneEntryAndOthersGetTheirOwn)
{
    // Texts that differ only before their last 16 characters land in one bucket.
    const std::string head1 = "first/prefix/that/is/long/common-tail-16ch";
    const std::string head2 = "other/prefix/that/is/long/common-tail-16ch";
    // Checks that the two texts really share a bucket, so that the entries below show distinct
    // texts in one bucket kept apart.
    ASSERT_EQ(Kiln::InternedBucketOf(head1.data(), 42), Kiln::InternedBucketOf(head2.data(), 42));

    // The texts include an empty one, texts where one is a prefix of the other, and two texts that
    // differ only after an embedded NUL, so the stored length, not a terminator, must tell entries
    // apart.
    const std::vector<std::string> texts = {
        "", "a", "ab", std::string("ab\0c", 4), std::string("ab\0d", 4), head1, head2};
    std::vector<const Kiln::InternedString*> entries;
    for (const std::string& text : texts)
        entries.push_back(Intern(text.data(), static_cast<uint32_t>(text.size())));
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(Kiln::InternedText(entries[i]), Kiln::InternedLength(entries[i])), texts[i]);
        // The stored text is also NUL-terminated just past its length.
        EXPECT_EQ(Kiln::InternedText(entries[i])[texts[i].size()], '\0');
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(entries[i], entries[j]);
        const Kiln::InternedString* again = Intern(texts[i].data(), static_cast<uint32_t>(texts[i].size()));
        EXPECT_EQ(again, entries[i]);
        // Two references: the first Intern call and this one.
        EXPECT_EQ(Kiln::InternedReferenceCount(again), 2u);
    }
    // A null pointer gives the empty-string entry whatever length is passed. It also adds a
    // reference, which the extra release below balances.
    EXPECT_EQ(Intern(nullptr, 5), entries[0]);
    ReleaseInterned(entries[0]);
    // Each entry holds two references, one from each loop above.
    for (const Kiln::InternedString* entry : entries) {
        ReleaseInterned(entry);
        ReleaseInterned(entry);
    }
    CollectEveryBucket();
}

TEST(InternedStrings, UnreferencedEntriesStayUntilTheirBucketIsCollected)
{
    CollectEveryBucket();
    const size_t before = Kiln::InternedEntryCount();
    const Kiln::InternedString* entry = Intern("collect me", 10);
    EXPECT_EQ(Kiln::InternedEntryCount(), before + 1);
    ReleaseInterned(entry);
    ReleaseInterned(entry); // one too many: ignored
    EXPECT_EQ(Kiln::InternedReferenceCount(entry), 0u);
    // Dropping to zero references does not remove the entry; it stays counted until its bucket is
    // swept.
    EXPECT_EQ(Kiln::InternedEntryCount(), before + 1);

    // Interned again before collection: the same entry, counted once.
    EXPECT_EQ(Intern("collect me", 10), entry);
    EXPECT_EQ(Kiln::InternedReferenceCount(entry), 1u);
    CollectEveryBucket();
    // An entry that still has a reference survives a full sweep.
    EXPECT_EQ(Kiln::InternedEntryCount(), before + 1);

    ReleaseInterned(entry);
    const std::string longText(500, 'L'); // from Alloc rather than the string heap
    ReleaseInterned(Intern(longText.data(), 500));
    // Two entries now have no references: the short text and the 500-character one.
    EXPECT_EQ(Kiln::InternedEntryCount(), before + 2);
    // Sweeping every bucket but one need not free both entries. The last call must bring the count
    // back to where it started, so a full cycle reaches both.
    for (uint32_t i = 0; i + 1 < Kiln::INTERNED_BUCKET_COUNT; ++i)
        Kiln::CollectInterned();
    EXPECT_GE(Kiln::InternedEntryCount(), before);
    Kiln::CollectInterned();
    EXPECT_EQ(Kiln::InternedEntryCount(), before);
}

TEST(InternedStrings, TwoThreadsInterningTheSameTextsGetTheSameEntries)
{
    std::vector<std::string> texts;
    // 300 distinct texts, each interned 20 times by each of the two threads.
    for (int i = 0; i < 300; ++i)
        texts.push_back("channel-" + std::to_string(i * 7919));
    auto work = [&texts](std::vector<const Kiln::InternedString*>* seen) {
        for (int round = 0; round < 20; ++round)
            for (const std::string& text : texts)
                seen->push_back(Intern(text.data(), static_cast<uint32_t>(text.size())));
    };
    std::vector<const Kiln::InternedString*> first;
    std::vector<const Kiln::InternedString*> second;
    std::thread a(work, &first);
    std::thread b(work, &second);
    a.join();
    b.join();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
        // Both threads got the same entry at each position, and every round reused the entry from
        // the first round.
        ASSERT_EQ(first[i], second[i]);
        ASSERT_EQ(first[i], first[i % texts.size()]);
    }
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(Kiln::InternedReferenceCount(first[i]), 40u);
    for (const auto* entry : first)
        ReleaseInterned(entry);
    for (const auto* entry : second)
        ReleaseInterned(entry);
    // After releasing every pointer from both threads, the count is back to 0.
    EXPECT_EQ(Kiln::InternedReferenceCount(first[0]), 0u);
    CollectEveryBucket();
}

} // namespace
