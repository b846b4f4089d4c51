// The header of a memo file, in its three layouts: dBase III (.dbt), dBase IV (.dbt) and FoxPro
// (.fpt). The table builders write a new memo file's header with these codecs and the memo files
// (memo_file.h, memo_dbase4.h, memo_fox.h) read and rewrite it with the same ones; the layout of
// the blocks after the header stays with each memo file class. Depends on dbf_format.h only.
//
// clang-format off
//   layout      offset  size  content
//   every one   0       4     the next free block: little-endian in dBase, big-endian in FoxPro
//   FoxPro      6       2     the block size, big-endian
//   dBase       8       8     the table's bare name (its first 8 characters), NUL padded
//   dBase IV    18      2     the marks 0x02 0x01
//   dBase IV    20      4     the block size, little-endian
//   dBase III                 no block size: always 512
// clang-format on
//
// Every layout keeps its header within the first kMemoHeaderBytes bytes; block 0 up to that point
// is the header, so the first free block of an empty file is kMemoHeaderBytes / block size. A new
// dBase III file ends with kEndOfFile after its header; a new dBase IV file is only its first
// kDbase4NewHeaderSize bytes long (the memo file pads it to a whole block when it first writes).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "xbase/dbf_format.h"

namespace kestrel {

inline constexpr uint32_t kMemoHeaderBytes = 512;
inline constexpr uint32_t kDbase3MemoBlockSize = 512;
inline constexpr uint32_t kNewDbase4MemoBlockSize = 512;  // what the builders write
inline constexpr uint32_t kNewFoxMemoBlockSize = 64;      // what the builders write

inline constexpr size_t kMemoNextFreeOffset = 0;  // 4 bytes
inline constexpr size_t kFoxMemoBlockSizeOffset = 6;
inline constexpr size_t kMemoNameOffset = 8;
inline constexpr size_t kMemoNameSize = 8;
inline constexpr size_t kDbase4MemoMarkOffset = 18;
inline constexpr uint8_t kDbase4MemoMarks[2] = {0x02, 0x01};
inline constexpr size_t kDbase4MemoBlockSizeOffset = 20;
inline constexpr size_t kDbase4NewHeaderSize = 24;
inline constexpr size_t kDbase4MemoHeaderSize = 32;  // the rest of block 0 is zero

// Big-endian codecs for FoxPro memo headers and block headers: GetBE32 and PutBE32 are in
// dbf_format.h, beside the level 7 numbers that use them too.
inline uint16_t GetBE16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void PutBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Every codec takes `p` at the header's first byte.

// The next free block.
inline uint32_t GetMemoNextFree(const uint8_t* p, bool big_endian) {
    return big_endian ? GetBE32(p + kMemoNextFreeOffset) : GetLE32(p + kMemoNextFreeOffset);
}
inline void PutMemoNextFree(uint8_t* p, uint32_t block, bool big_endian) {
    if (big_endian) {
        PutBE32(p + kMemoNextFreeOffset, block);
    } else {
        PutLE32(p + kMemoNextFreeOffset, block);
    }
}

// The bare name of dBase headers, cut to kMemoNameSize bytes and NUL padded.
inline void PutMemoBareName(uint8_t* p, std::string_view bare_name) {
    std::memset(p + kMemoNameOffset, 0, kMemoNameSize);
    std::memcpy(p + kMemoNameOffset, bare_name.data(), std::min(bare_name.size(), kMemoNameSize));
}
inline std::string_view GetMemoBareName(const uint8_t* p) {
    const char* name = reinterpret_cast<const char*>(p + kMemoNameOffset);
    return {name, static_cast<size_t>(std::find(name, name + kMemoNameSize, '\0') - name)};
}

inline uint32_t GetDbase4MemoBlockSize(const uint8_t* p) {
    return GetLE32(p + kDbase4MemoBlockSizeOffset);
}
inline void PutDbase4MemoBlockSize(uint8_t* p, uint32_t size) {
    PutLE32(p + kDbase4MemoBlockSizeOffset, size);
}
inline uint16_t GetFoxMemoBlockSize(const uint8_t* p) {
    return GetBE16(p + kFoxMemoBlockSizeOffset);
}
inline void PutFoxMemoBlockSize(uint8_t* p, uint16_t size) {
    PutBE16(p + kFoxMemoBlockSizeOffset, size);
}

}  // namespace kestrel
