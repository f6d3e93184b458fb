// A heap that packs many small pieces into 1 MiB blocks. A piece is a 4-byte size word followed by
// its data, placed at the end of the used part of a block; a freed piece waits on the list for its
// exact size until a request of that size takes it again. A block whose pieces are all free is
// reset for reuse while it is the heap's only empty block, otherwise given back to the system.
// Data is aligned to 8 bytes.
//
// Every heap registers itself in a process-wide set while it exists. Any thread: one lock per heap.
#pragma once

#include "kernel/SyncObject.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Kiln {

class PackedHeap
{
public:
    static constexpr size_t BLOCK_SIZE = 1048576;
    // Bytes of pieces and their size words that one block holds.
    static constexpr uint32_t BLOCK_ROOM = 0xFFFF4;
    static constexpr uint32_t MIN_PIECE_SIZE = 16;

    explicit PackedHeap(const char* name);
    // Gives every block back; pieces still in use become invalid.
    ~PackedHeap();
    PackedHeap(const PackedHeap&) = delete;
    PackedHeap& operator=(const PackedHeap&) = delete;

    // At least `size` bytes. Throws std::bad_alloc when the piece cannot fit in a block, and, after
    // writing "PackedHeap::AllocBlock> out of memory\n" to the debugger output, when the system
    // refuses a new block.
    void* Allocate(size_t size);

    // Gives back a piece of this heap. Anything else (null, a pointer outside every block, one that
    // is not the start of a piece in use, a piece freed already) changes nothing. Returns whether
    // the heap is empty afterwards (as IsEmpty).
    bool Free(void* memory);

    // True when no piece is in use (every block is empty, or there is none).
    bool IsEmpty() const;

    const std::string& Name() const { return m_name; }
    size_t BlockCount() const;
    size_t EmptyBlockCount() const;

    // The bytes a request of `size` occupies in a block after its size word: `size` rounded up to
    // a multiple of 4, at least 16, and 4 more when that keeps the next piece aligned to 8. Zero
    // when no block could hold it.
    static uint32_t PieceSize(size_t size);

    // The names of the heaps that exist now, in no particular order.
    static std::vector<std::string> HeapNames();

private:
    struct Block;
    struct FreePiece;

    // Free pieces of the sizes below this are listed by size in an array, larger ones in a map.
    static constexpr uint32_t LISTED_SIZE_LIMIT = 4096;

    Block* BlockHolding(const void* memory) const;
    FreePiece* FirstFree(uint32_t size);
    void* Place(Block* block, uint32_t size);
    void LinkFree(FreePiece* piece, uint32_t size);
    void UnlinkFree(FreePiece* piece, uint32_t size);
    void ForgetFreePieces(Block* block);

    std::string m_name;
    std::map<uintptr_t, Block*> m_blocks;
    FreePiece* m_smallFree[LISTED_SIZE_LIMIT / 8] = {};
    std::map<uint32_t, FreePiece*> m_largeFree;
    mutable Block* m_lastBlock = nullptr;
    size_t m_emptyBlocks = 0;
    mutable CriticalSection m_lock;
};

} // namespace Kiln
