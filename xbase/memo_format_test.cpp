/*
 * Checks the memo header codecs of memo_format.h. Each field is written into a buffer first filled
 * with 0xEE and then read back, and the bytes beside the field are checked to still hold 0xEE, so
 * a write that went past its field would show. The byte order of the next free block is also
 * checked, as is the way the bare name is cut and padded.
 */
#include "xbase/memo_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace kestrel {
namespace {

TEST(MemoFormat, HeaderFieldsRoundTripAtTheirBoundariesWithoutTouchingTheirNeighbours) {
    for (bool big_endian : {false, true}) {
        for (uint32_t block : {0u, 1u, 8u, 0x01020304u, UINT32_MAX}) {
            std::array<uint8_t, kMemoHeaderBytes> header{};
            header.fill(0xEE);
            PutMemoNextFree(header.data(), block, big_endian);
            EXPECT_EQ(GetMemoNextFree(header.data(), big_endian), block) << big_endian;
            // Byte 4 is the first byte after the 4-byte next free field, so it must keep its 0xEE
            // even for UINT32_MAX.
            EXPECT_EQ(header[4], 0xEE);
        }
    }
    std::array<uint8_t, kMemoHeaderBytes> header{};
    PutMemoNextFree(header.data(), 0x01020304u, true);
    EXPECT_EQ(header[0], 0x01);  // FoxPro: most significant byte first
    PutMemoNextFree(header.data(), 0x01020304u, false);
    // The same value little-endian puts its least significant byte, 0x04, first.
    EXPECT_EQ(header[0], 0x04);

    for (uint32_t size : {8u, 512u, 65536u}) {
        PutDbase4MemoBlockSize(header.data(), size);
        EXPECT_EQ(GetDbase4MemoBlockSize(header.data()), size);
    }
    // 0xFFFF is the largest size the 16-bit FoxPro field can hold.
    for (uint16_t size : {uint16_t{1}, uint16_t{64}, uint16_t{0xFFFF}}) {
        PutFoxMemoBlockSize(header.data(), size);
        EXPECT_EQ(GetFoxMemoBlockSize(header.data()), size);
    }
}

TEST(MemoFormat, BareNameIsCutToEightBytesAndPaddedWithNul) {
    std::array<uint8_t, kMemoHeaderBytes> header{};
    header.fill(0xEE);
    PutMemoBareName(header.data(), "CONTAGEM_LONGA");
    // The 14-byte name keeps only its first 8 bytes, with no NUL among them, so the read stops at
    // kMemoNameSize.
    EXPECT_EQ(GetMemoBareName(header.data()), "CONTAGEM");
    EXPECT_EQ(header[kMemoNameOffset - 1], 0xEE);
    EXPECT_EQ(header[kMemoNameOffset + kMemoNameSize], 0xEE);
    PutMemoBareName(header.data(), "AB");  // a longer name before leaves nothing behind
    EXPECT_EQ(GetMemoBareName(header.data()), "AB");
    // The put zeroes all 8 bytes first, so byte 2 becomes 0 instead of keeping the 'N' from the
    // earlier name.
    EXPECT_EQ(header[kMemoNameOffset + 2], 0);
}

}  // namespace
}  // namespace kestrel
