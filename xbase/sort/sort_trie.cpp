#include "xbase/sort/sort_trie.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kestrel {

namespace {

// Depth-first walk of the tree without recursion. An entry is a node to visit, or (kEmitFlag) a
// node whose keys are written after its children, as descending order needs.
struct WalkEntry {
    std::uint32_t node;
    std::uint16_t depth;  // key position of the node's first byte, or the key length to emit
    bool emit;
};
// Packed bytes are held with the first one in the lowest 8 bits, so on a little-endian machine
// they are the key bytes as they lie in memory.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint32_t kPackedBytesMask[SortTrie::kMaxPacked + 1] = {0, 0xFF, 0xFFFF, 0xFFFFFF,
                                                                      0xFFFFFFFF};
inline std::uint32_t LoadPacked(const std::uint8_t* bytes) {
    std::uint32_t bits;
    std::memcpy(&bits, bytes, sizeof bits);
    return bits;
}
inline void StorePacked(std::uint32_t bits, std::uint8_t* bytes) {
    std::memcpy(bytes, &bits, sizeof bits);
}

// A visit pushes at most a sibling, an emit entry and a child, and each key byte is one level.
constexpr int kWalkStackSize = 3 * (kMaxStoredKeyLength + 1);

}  // namespace

SortTrie::SortTrie(bool ascending)
    : ascending_(ascending),
      // Not cleared: every node is written in full when it is handed out (Allocate's callers),
      // so only the root needs a value. Clearing the whole pool cost more than sorting a small
      // table, and leaves untouched pages of a short sort unmapped.
      pool_(static_cast<Node*>(std::malloc(kMaxNodes * sizeof(Node))),
            [](Node* pool) { std::free(pool); }) {
    if (!pool_) throw std::bad_alloc();
    pool_[0] = Node{0, 0, 0, 0, 0};
    blocks_allocated_ = 1;
    used_ = 1;  // node 0 is the root; its child is the first level
}

inline std::uint32_t SortTrie::Allocate() {
    assert(used_ < kMaxNodes);
    const std::uint32_t index = used_++;
    if (index / kNodesPerBlock >= static_cast<std::uint32_t>(blocks_allocated_)) {
        ++blocks_allocated_;
    }
    return index;
}

// Moves the first packed byte of `node` into a new only child that takes over the rest: the
// remaining packed bytes, the children and the keys ending after them.
void SortTrie::Unpack(Node& node) {
    const int packed = node.flags & kPackedMask;
    const std::uint32_t index = Allocate();
    Node& lower = nodes(index);
    lower.child = node.child;
    lower.next = node.next >> 8;
    lower.byte = static_cast<std::uint8_t>(node.next);
    lower.flags = static_cast<std::uint8_t>((node.flags & kMarkerMask) | (packed - 1));
    lower.ends = node.ends;
    node.child = index;
    node.next = 0;
    node.flags &= kMarkerMask;
    node.ends = 0;
}

bool SortTrie::Insert(const std::uint8_t* key, int length, std::uint8_t marker) {
    return ascending_ ? InsertOrdered<true>(key, length, marker)
                      : InsertOrdered<false>(key, length, marker);
}

template <bool kAscending>
bool SortTrie::InsertOrdered(const std::uint8_t* key, int length, std::uint8_t marker) {
    Node* const pool = pool_.get();
    std::uint32_t* level = &pool[0].child;  // the link to the current level's first node
    Node* last = nullptr;
    int position = 0;
    // Down the existing nodes as far as they match the key.
    while (position < length && *level != 0) {
        const std::uint8_t byte = key[position];
        std::uint32_t current = *level;
        Node* node = &pool[current];
        if (node->flags & kPackedMask) Unpack(*node);
        if (node->byte != byte) {
            std::uint32_t* link = level;
            while (kAscending ? node->byte < byte : node->byte > byte) {
                link = &node->next;
                current = node->next;
                if (current == 0) break;
                node = &pool[current];
            }
            if (current == 0 || node->byte != byte) {
                // The key leaves the tree here: a new node in its place in the level list.
                const std::uint32_t index = Allocate();
                node = &pool[index];
                *node = Node{0, current, byte, marker, 0};
                *link = index;
                last = node;
                level = &node->child;
                ++position;
                break;
            }
        }
        last = node;
        level = &node->child;
        ++position;
    }
    // A fresh path for the rest: each node takes one byte and packs up to four more.
    while (position < length) {
        const int packed = std::min(kMaxPacked, length - position - 1);
        const std::uint32_t bits = LoadPacked(key + position + 1) & kPackedBytesMask[packed];
        const std::uint32_t index = Allocate();
        Node* node = &pool[index];
        *node = Node{0, bits, key[position], static_cast<std::uint8_t>(marker | packed), 0};
        *level = index;
        last = node;
        level = &node->child;
        position += 1 + packed;
    }
    if (last->ends == kMaxEnds) return false;
    ++last->ends;
    last->flags = static_cast<std::uint8_t>(marker | (last->flags & kPackedMask));
    return true;
}

void SortTrie::FlushInto(TxbPageCollection& run) {
    if (ascending_) {
        FlushOrdered<true>(run);
    } else {
        FlushOrdered<false>(run);
    }
    nodes(0).child = 0;
    used_ = 1;
}

template <bool kAscending>
void SortTrie::FlushOrdered(TxbPageCollection& run) {
    std::uint8_t key[SortTrie::kMaxKeyBuffer];
    WalkEntry stack[kWalkStackSize];
    int top = 0;
    // Bytes of `key` before `kept` are those of the previous key written to the run.
    int kept = 0;
    const auto emit = [&](const Node& node, int length) {
        for (int i = 0; i < node.ends; ++i) {
            const int shared = std::min(kept, length);
            run.Append(node.flags & kMarkerMask, length, length - shared, key + shared);
            kept = length;
        }
    };
    if (nodes(0).child != 0) stack[top++] = {nodes(0).child, 0, false};
    while (top > 0) {
        const WalkEntry entry = stack[--top];
        const Node& node = nodes(entry.node);
        if (entry.emit) {
            emit(node, entry.depth);
            continue;
        }
        const int depth = entry.depth;
        const int packed = node.flags & kPackedMask;
        key[depth] = node.byte;
        StorePacked(node.next, key + depth + 1);  // bytes past the packed ones are rewritten later
        const int end = depth + 1 + packed;
        kept = std::min(kept, depth);
        // Pushed in reverse order of visiting: the sibling's subtree comes after this one.
        if (packed == 0 && node.next != 0)
            stack[top++] = {node.next, static_cast<std::uint16_t>(depth), false};
        if (kAscending) {
            emit(node, end);  // a key sorts before the longer keys it is a prefix of
        } else if (node.ends != 0) {
            stack[top++] = {entry.node, static_cast<std::uint16_t>(end), true};
        }
        if (node.child != 0) stack[top++] = {node.child, static_cast<std::uint16_t>(end), false};
        assert(top <= kWalkStackSize);
    }
}

void SortTrie::Release() {
    pool_.reset();
    blocks_allocated_ = 0;
    used_ = 0;
}

}  // namespace kestrel
