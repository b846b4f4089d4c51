/*
 * Tests LineReader against every line-end form, NUL bytes, a keep limit, a CR LF pair split across
 * two reads and a long unended line.
 */
#include "exchange/line_reader.h"

#include <gtest/gtest.h>

#include "exchange/exchange_test_util.h"

namespace qpc {
namespace {

// Reads every line of path with the given keep limit, checking after each line that LineNumber
// equals the count returned so far.
std::vector<std::string> ReadLines(const std::string& path, size_t keep) {
    platform::OpenError error = platform::OpenError::kNone;
    auto file = platform::Files().Open(path, false, platform::ShareMode::kShared, &error);
    LineReader reader(*file, path, keep);
    std::vector<std::string> lines;
    std::string line;
    while (reader.Next(line)) {
        lines.push_back(line);
        EXPECT_EQ(reader.LineNumber(), static_cast<int64_t>(lines.size()));
    }
    return lines;
}

TEST(LineReader, LineEndsAndLongLines) {
    kestrel::testing::TempDir dir;
    std::string path = dir.File("in.txt");
    using Lines = std::vector<std::string>;
    struct Case {
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"\r\n\n\r", {"", "", ""}},
        {"a\n\r\nb", {"a", "", "b"}},
        {std::string("n\0l\r\n", 5), {std::string("n\0l", 3)}},
        {"abcdefgh\r\nxy", {"abcd", "xy"}},  // kept up to 4 bytes
    };
    for (const Case& c : cases) {
        testing::WriteText(path, c.bytes);
        EXPECT_EQ(ReadLines(path, 4), c.lines) << c.bytes;
    }

    // A CR LF split between two reads is one line end; a line of 20 MB without an end keeps its
    // first bytes only.
    std::string big(256 * 1024 - 1, 'x');
    // The x run fills the 256 KiB buffer but one byte, so the CR is the last byte of the first
    // read and its LF starts the second.
    big += "\r\ny\r\n";
    // 20 MiB of z without a line end forces many refills while only 8 bytes are kept.
    big += std::string(20 << 20, 'z');
    testing::WriteText(path, big);
    Lines lines = ReadLines(path, 8);
    EXPECT_EQ(lines, (Lines{"xxxxxxxx", "y", "zzzzzzzz"}));
}

}  // namespace
}  // namespace qpc
