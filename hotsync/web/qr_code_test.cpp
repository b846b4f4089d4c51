#include "hotsync/web/qr_code.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qpc::web {
namespace {

// The 15 format bits around the top-left finder pattern, most significant first: row 8 from the
// left (columns 0-5, 7, 8), then column 8 upwards (rows 7, 5-0); the timing modules at row 6 and
// column 6 are skipped.
int FormatBits(const QrMatrix& m) {
    int bits = 0;
    auto take = [&](int row, int column) { bits = (bits << 1) | (m.Dark(row, column) ? 1 : 0); };
    for (int column : {0, 1, 2, 3, 4, 5, 7, 8}) take(8, column);
    for (int row : {7, 5, 4, 3, 2, 1, 0}) take(row, 8);
    return bits;
}

// The BCH(15,5) code of the format information, before its mask.
int FormatCode(int data) {
    int remainder = data << 10;
    for (int bit = 14; bit >= 10; --bit)
        if (remainder & (1 << bit)) remainder ^= 0x537 << (bit - 10);
    return (data << 10) | remainder;
}

bool IsFinderAt(const QrMatrix& m, int top, int left) {
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) {
            const int ring = std::max(std::abs(r - 3), std::abs(c - 3));
            if (m.Dark(top + r, left + c) != (ring != 2)) return false;
        }
    return true;
}

TEST(QrCodeTest, PairingLinkEncodesAtLevelMInTheSmallestVersion) {
    struct Case {
        std::string text;
        int version;
    };
    const Case cases[] = {
        {"https://192.168.0.10:8443/#pair=0123456789abcdef0123456789abcdef", 4},
        {"https://[fd00:1234:5678:9abc::10]:65535/#pair=0123456789abcdef0123456789abcdef", 5},
        {"x", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QrMatrix m = EncodeQr(c.text);
        ASSERT_EQ(m.size, 17 + 4 * c.version);
        ASSERT_EQ(m.dark.size(), static_cast<std::size_t>(m.size * m.size));
        EXPECT_TRUE(IsFinderAt(m, 0, 0));
        EXPECT_TRUE(IsFinderAt(m, 0, m.size - 7));
        EXPECT_TRUE(IsFinderAt(m, m.size - 7, 0));
        // The module that is always dark, beside the lower-left finder: in row-major order it
        // lies at row size-8, column 8; a transposed matrix would put it elsewhere.
        EXPECT_TRUE(m.Dark(m.size - 8, 8));
        // The format information is a valid code word, and names level M (bits 00).
        const int format = FormatBits(m) ^ 0x5412;
        EXPECT_EQ(FormatCode(format >> 10), format);
        EXPECT_EQ(format >> 13, 0);
    }
    EXPECT_THROW(EncodeQr(std::string(4000, 'a')), std::runtime_error);
}

TEST(QrCodeTest, TextDrawsLightModulesAsBlocksTwoRowsPerLine) {
    // One dark module: a 9 x 9 square with its quiet zone, five lines, the last one half.
    QrMatrix one{1, {true}};
    EXPECT_EQ(QrAsText(one),
              "█████████\n"
              "█████████\n"
              "████▄████\n"
              "█████████\n"
              "▀▀▀▀▀▀▀▀▀\n");
    // Two by two, dark on the diagonal: the halves show which row of a pair is light.
    QrMatrix diagonal{2, {true, false, false, true}};
    EXPECT_EQ(QrAsText(diagonal),
              "██████████\n"
              "██████████\n"
              "████▄▀████\n"
              "██████████\n"
              "██████████\n");
}

}  // namespace
}  // namespace qpc::web
