/*
 * Hands out small pieces from page-reserved blocks of BLOCK_SIZE bytes, each carved upward from
 * its start with a tagged size word before every piece. Freed pieces go on doubly linked lists per
 * exact size: an array for small sizes, a map for large. Allocate reuses those pieces before
 * carving. When a block's last piece is freed, its pieces leave the lists, and the block is kept
 * only if no other block is empty. All work runs under m_lock, and a global set of live heaps
 * serves HeapNames.
 */
#include "kernel/PackedHeap.h"

#include "platform/DebugOutput.h"
#include "platform/PageReservation.h"

#include <mutex>
#include <new>
#include <set>

namespace Kiln {

// The block header; the pieces follow, the first size word at offset 12, its data at offset 16.
struct PackedHeap::Block
{
    // live counts the pieces in use; used is the number of bytes carved after the header, so the
    // next piece starts at PIECES_OFFSET + used.
    uint32_t live;
    uint32_t used;
    uint32_t unused;
};

// A free piece's data holds its links in the list of free pieces of its size.
struct PackedHeap::FreePiece
{
    FreePiece* next;
    FreePiece* prev;
};

namespace {

constexpr size_t PIECES_OFFSET = 12;
// Size word: a fixed tag in the high bits, the size, and a free mark in bit 0. The tag lets Free
// tell the start of a piece from a pointer into the middle of one.
constexpr uint32_t SIZE_TAG = 0xA5A00000;
constexpr uint32_t TAG_MASK = 0xFFF00000;
constexpr uint32_t SIZE_MASK = 0x000FFFFC;
constexpr uint32_t FREE_MARK = 1;

// Every constructed heap registers here so that HeapNames can list them; the set is never
// destroyed.
struct HeapSet
{
    std::mutex lock;
    std::set<const PackedHeap*> heaps;
};

HeapSet& Heaps()
{
    static HeapSet* heaps = new HeapSet;
    return *heaps;
}

char* Base(void* block)
{
    return static_cast<char*>(block);
}

uint32_t& SizeWord(void* data)
{
    return *reinterpret_cast<uint32_t*>(static_cast<char*>(data) - sizeof(uint32_t));
}

} // namespace

PackedHeap::PackedHeap(const char* name) : m_name(name != nullptr ? name : "")
{
    HeapSet& heaps = Heaps();
    std::lock_guard<std::mutex> lock(heaps.lock);
    heaps.heaps.insert(this);
}

PackedHeap::~PackedHeap()
{
    {
        HeapSet& heaps = Heaps();
        std::lock_guard<std::mutex> lock(heaps.lock);
        heaps.heaps.erase(this);
    }
    for (const auto& entry : m_blocks)
        OS::ReleasePages(entry.second, BLOCK_SIZE);
}

std::vector<std::string> PackedHeap::HeapNames()
{
    HeapSet& heaps = Heaps();
    std::lock_guard<std::mutex> lock(heaps.lock);
    std::vector<std::string> names;
    for (const PackedHeap* heap : heaps.heaps)
        names.push_back(heap->m_name);
    return names;
}

uint32_t PackedHeap::PieceSize(size_t size)
{
    if (size > BLOCK_ROOM)
        return 0;
    uint32_t pieceSize = static_cast<uint32_t>((size + 3) & ~size_t{3});
    if (pieceSize < MIN_PIECE_SIZE)
        pieceSize = MIN_PIECE_SIZE;
    // Example, with a minimum below 24: 21 rounds to 24; adding the 4-byte word gives 28, not a
    // multiple of 8, so the size becomes 28. Every piece then spans a multiple of 8 bytes, keeping
    // all data 8-aligned like the first at offset 16.
    if ((pieceSize + sizeof(uint32_t)) % 8 != 0)
        pieceSize += 4;
    return pieceSize + sizeof(uint32_t) <= BLOCK_ROOM ? pieceSize : 0;
}

size_t PackedHeap::BlockCount() const
{
    ScopedLock lock(m_lock);
    return m_blocks.size();
}

size_t PackedHeap::EmptyBlockCount() const
{
    ScopedLock lock(m_lock);
    return m_emptyBlocks;
}

bool PackedHeap::IsEmpty() const
{
    ScopedLock lock(m_lock);
    return m_emptyBlocks == m_blocks.size();
}

PackedHeap::FreePiece* PackedHeap::FirstFree(uint32_t size)
{
    // Piece sizes are all 4 more than a multiple of 8, so size / 8 gives each small size its own
    // list.
    if (size < LISTED_SIZE_LIMIT)
        return m_smallFree[size / 8];
    auto sized = m_largeFree.find(size);
    return sized == m_largeFree.end() ? nullptr : sized->second;
}

void PackedHeap::LinkFree(FreePiece* piece, uint32_t size)
{
    FreePiece*& head = size < LISTED_SIZE_LIMIT ? m_smallFree[size / 8] : m_largeFree[size];
    piece->prev = nullptr;
    piece->next = head;
    if (head != nullptr)
        head->prev = piece;
    head = piece;
}

void PackedHeap::UnlinkFree(FreePiece* piece, uint32_t size)
{
    if (piece->next != nullptr)
        piece->next->prev = piece->prev;
    // A large size whose list becomes empty loses its map entry, so FirstFree's find sees no entry
    // rather than a null head.
    if (piece->prev != nullptr)
        piece->prev->next = piece->next;
    else if (size < LISTED_SIZE_LIMIT)
        m_smallFree[size / 8] = piece->next;
    else if (piece->next != nullptr)
        m_largeFree[size] = piece->next;
    else
        m_largeFree.erase(size);
}

PackedHeap::Block* PackedHeap::BlockHolding(const void* memory) const
{
    // Neighbouring requests mostly touch one block.
    const uintptr_t address = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t last = reinterpret_cast<uintptr_t>(m_lastBlock);
    if (m_lastBlock != nullptr && address >= last && address - last < BLOCK_SIZE)
        return m_lastBlock;
    auto above = m_blocks.upper_bound(reinterpret_cast<uintptr_t>(memory));
    if (above == m_blocks.begin())
        return nullptr;
    --above;
    // m_lastBlock is remembered across calls, so Free clears it when that block is released.
    m_lastBlock = above->second;
    return m_lastBlock;
}

void* PackedHeap::Place(Block* block, uint32_t size)
{
    if (block->live == 0)
        --m_emptyBlocks;
    // Carves at the end of the used area: the data sits one size word past PIECES_OFFSET + used.
    char* data = Base(block) + PIECES_OFFSET + block->used + sizeof(uint32_t);
    SizeWord(data) = SIZE_TAG | size;
    block->used += static_cast<uint32_t>(sizeof(uint32_t)) + size;
    ++block->live;
    return data;
}

void* PackedHeap::Allocate(size_t size)
{
    const uint32_t pieceSize = PieceSize(size);
    if (pieceSize == 0)
        throw std::bad_alloc();

    ScopedLock lock(m_lock);
    // Only an exact size match is reused.
    if (FreePiece* piece = FirstFree(pieceSize)) {
        UnlinkFree(piece, pieceSize);
        SizeWord(piece) &= ~FREE_MARK;
        Block* block = BlockHolding(piece);
        if (block->live == 0)
            --m_emptyBlocks;
        ++block->live;
        return piece;
    }

    // Then carve from a block with room, trying the highest addresses first.
    for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
        Block* block = it->second;
        if (block->used + sizeof(uint32_t) + pieceSize <= BLOCK_ROOM)
            return Place(block, pieceSize);
    }

    void* memory = OS::ReservePages(BLOCK_SIZE);
    if (memory == nullptr) {
        OS::OutputDebugText("PackedHeap::AllocBlock> out of memory\n");
        throw std::bad_alloc();
    }
    Block* block = static_cast<Block*>(memory);
    *block = Block{0, 0, 0};
    try {
        m_blocks.emplace(reinterpret_cast<uintptr_t>(memory), block);
    } catch (...) {
        OS::ReleasePages(memory, BLOCK_SIZE);
        throw;
    }
    ++m_emptyBlocks;
    return Place(block, pieceSize);
}

// Takes every piece of an empty block (all of them free) off the size lists.
void PackedHeap::ForgetFreePieces(Block* block)
{
    // Walks the pieces by their size words up to used, all of them free since live is 0, so no
    // list link is left pointing into pages about to be reset or released.
    uint32_t position = 0;
    while (position < block->used) {
        char* data = Base(block) + PIECES_OFFSET + position + sizeof(uint32_t);
        const uint32_t size = SizeWord(data) & SIZE_MASK;
        UnlinkFree(reinterpret_cast<FreePiece*>(data), size);
        position += static_cast<uint32_t>(sizeof(uint32_t)) + size;
    }
}

bool PackedHeap::Free(void* memory)
{
    ScopedLock lock(m_lock);
    // Every return reports whether all blocks are empty; a pointer that fails the checks below is
    // ignored and gets the same answer.
    const bool empty = m_emptyBlocks == m_blocks.size();
    if (memory == nullptr)
        return empty;
    Block* block = BlockHolding(memory);
    if (block == nullptr)
        return empty;
    const uintptr_t offset = reinterpret_cast<uintptr_t>(memory) - reinterpret_cast<uintptr_t>(block);
    if (offset < PIECES_OFFSET + sizeof(uint32_t) || offset >= BLOCK_SIZE)
        return empty;
    const uintptr_t position = offset - PIECES_OFFSET - sizeof(uint32_t);
    // Each piece spans a multiple of 8 bytes from the first one at offset 16, so a piece start is
    // 8-aligned relative to it.
    if (position % 8 != 0 || position >= block->used)
        return empty;
    const uint32_t word = SizeWord(memory);
    const uint32_t size = word & SIZE_MASK;
    // A missing tag means a pointer into the middle of a piece; a set free mark means a second
    // free, which is ignored.
    if ((word & TAG_MASK) != SIZE_TAG || (word & FREE_MARK) != 0 || size < MIN_PIECE_SIZE ||
        position + sizeof(uint32_t) + size > block->used)
        return empty;

    SizeWord(memory) = word | FREE_MARK;
    LinkFree(static_cast<FreePiece*>(memory), size);
    if (--block->live != 0)
        return empty;

    ++m_emptyBlocks;
    ForgetFreePieces(block);
    // Only the sole empty block is kept, reset to carve again. Example: with one empty block
    // already kept, a second one reaching empty makes the count 2, so it is released and the count
    // drops back to 1.
    if (m_emptyBlocks < 2) {
        block->used = 0;
    } else {
        m_blocks.erase(reinterpret_cast<uintptr_t>(block));
        --m_emptyBlocks;
        if (m_lastBlock == block)
            m_lastBlock = nullptr;
        OS::ReleasePages(block, BLOCK_SIZE);
    }
    return m_emptyBlocks == m_blocks.size();
}

} // namespace Kiln
