// The in-memory tree of the key sort: stored keys (sort_key.h) inserted into a digital tree of
// small nodes taken from a bounded pool, and written out in order as a run (txb_page_collection.h)
// when the pool is full. Used only by TxbSort (txb_sort.h), which describes the whole algorithm.
//
// Every node stands for one key byte and may pack up to kMaxPacked further bytes of a single key
// below it, so a path of fresh bytes costs one node per five bytes. The nodes of one level form a
// list in key order (ascending or descending), linked through `next`; a node with packed bytes is
// always alone in its list, and is unpacked one byte at a time when a second key reaches it.
// `ends` counts the keys that end after the node's bytes: normally only leaves, but a stored key
// that is a proper prefix of another (possible with raw or character values holding zero bytes)
// ends at an inner node and must not be lost.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "xbase/sort/txb_page_collection.h"

namespace kestrel {

class SortTrie {
  public:
    static constexpr int kNodesPerBlock = 4096;
    static constexpr int kMaxBlocks = 32;
    static constexpr std::uint32_t kMaxNodes = kNodesPerBlock * kMaxBlocks;
    static constexpr int kMaxPacked = 4;

    explicit SortTrie(bool ascending);
    SortTrie(const SortTrie&) = delete;
    SortTrie& operator=(const SortTrie&) = delete;

    // Whether a key of `length` bytes is certain to fit in the nodes left in the pool (a key
    // costs at most one node per byte, plus one where it leaves an existing packed path).
    bool HasRoomFor(int length) const { return used_ + length + 1 <= kMaxNodes; }
    bool empty() const { return !pool_ || nodes(0).child == 0; }

    // Room a buffer holding a key for Insert needs: the longest stored key and kMaxPacked bytes
    // after it, which are read but not used.
    static constexpr int kMaxKeyBuffer = kMaxStoredKeyLength + kMaxPacked;

    // Inserts a stored key (in a buffer of kMaxKeyBuffer bytes); the caller has made sure there
    // is room. Returns false, having added
    // nothing, only when the very same stored key was already inserted 65,535 times: it then has
    // to go into a fresh tree.
    bool Insert(const std::uint8_t* key, int length, std::uint8_t marker);

    // Writes every key in order into `run` (not closed) and empties the tree; the pool's blocks
    // stay allocated and are reused from the first one.
    void FlushInto(TxbPageCollection& run);

    // Frees the node blocks; the tree must be empty and is not used again.
    void Release();

    int blocks_allocated() const { return blocks_allocated_; }

  private:
    struct Node {
        std::uint32_t child;  // first node of the next level; 0 for none (node 0 is the root)
        std::uint32_t next;   // next node of this level, or the packed bytes (byte i in bits 8i..)
        std::uint8_t byte;
        std::uint8_t flags;  // type marker (kMarkerMask) | packed byte count (kPackedMask)
        std::uint16_t ends;
    };
    static constexpr std::uint8_t kMarkerMask = 0xF0;
    static constexpr std::uint8_t kPackedMask = 0x07;
    static constexpr std::uint16_t kMaxEnds = 0xFFFF;

    Node& nodes(std::uint32_t index) { return pool_[index]; }
    const Node& nodes(std::uint32_t index) const { return pool_[index]; }
    std::uint32_t Allocate();
    void Unpack(Node& node);
    template <bool kAscending>
    bool InsertOrdered(const std::uint8_t* key, int length, std::uint8_t marker);
    template <bool kAscending>
    void FlushOrdered(TxbPageCollection& run);

    bool ascending_;
    // The pool's address range is reserved at once; its pages are taken from the system (zero
    // filled) only as the nodes in them are first used, block by block.
    std::unique_ptr<Node[], void (*)(Node*)> pool_;
    int blocks_allocated_ = 0;
    std::uint32_t used_ = 0;  // nodes handed out, the root included
};

}  // namespace kestrel
