/*
 * Tests the HotSync wire format from both ends: each message kind is encoded and decoded back
 * unchanged at its size and text limits, over-long texts are cut by Encode, and malformed payloads
 * are refused with an exact error text. FrameReader is fed one byte stream in pieces of several
 * sizes and must yield the same whole messages, and it must refuse a length prefix out of range
 * before any payload arrives. Payloads are built with Encode and then patched byte by byte, so
 * several cases depend on the field layout the encoder produces.
 */
#include "hotsync/hotsync_wire.h"

#include <gtest/gtest.h>

namespace qpc::wire {
namespace {

// Strips the kFrameHeaderSize frame header so Decode sees only the payload, as FrameReader would
// pass it.
std::string Payload(const Message& m) {
    return Encode(m).substr(kFrameHeaderSize);
}

// On a decode failure the test fails with Decode's error, and a default Message is returned, so
// the equality check fails too.
Message RoundTrip(const Message& m) {
    Message back;
    std::string error;
    EXPECT_TRUE(Decode(Payload(m), &back, &error)) << error;
    return back;
}

TEST(HotSyncWire, EveryMessageRoundTripsAtItsLimits) {
    Hello hello{std::string(kMaxUserText, 'u'), {}};
    for (size_t i = 0; i < kMaxUsers; ++i)
        hello.users.push_back({static_cast<int32_t>(i) - 1, std::string(kMaxUserText, 'n'),
                               std::string(kMaxUserText, '\xE9')});
    // Extreme values in every numeric field, with a size of kMaxTableBytes, which is allowed only
    // for a send to the handheld.
    Command command{0xFFFFFFFFu,
                    Direction::kToHandheld,
                    std::string(kMaxTableNameText, 'T'),
                    std::string(kMaxCreatorText, 'Q'),
                    std::string(kMaxLibraryText, 'L'),
                    INT32_MIN,
                    255,
                    0,
                    kMaxTableBytes};
    const Message cases[] = {
        hello,
        Hello{"", {}},
        Welcome{},
        Refuse{std::string(kMaxReasonText, 'r')},
        command,
        Command{7, Direction::kFromHandheld, "CONTAGEM.DBF", "QRVL", "Sddi_PalmDB.dll", 0, 2, 50,
                0},
        Data{1, std::string(kMaxChunk, '\0')},
        Data{2, "x"},
        Done{3, kResultOk},
        Done{4, -1},
        Event{3, INT32_MAX, 8, std::string(kMaxPathText, '/')},
        Refusal{"CONTAGEM.DBF: campo LOJA ausente"},
        Refusal{std::string(kMaxReasonText, 'r')},
    };
    // index() names the variant alternative, so a failure tells which message kind did not
    // round-trip.
    for (const Message& m : cases) EXPECT_EQ(RoundTrip(m), m) << "type " << m.index();
    EXPECT_LE(Payload(hello).size(), kMaxPayload);
}

TEST(HotSyncWire, EncodeCutsTextsToTheirLimits) {
    // Encode cuts a text over its limit instead of failing, so 10 extra bytes come back as exactly
    // kMaxReasonText.
    const auto back = std::get<Refuse>(RoundTrip(Refuse{std::string(kMaxReasonText + 10, 'r')}));
    EXPECT_EQ(back.reason.size(), kMaxReasonText);
}

TEST(HotSyncWire, BadPayloadsAreRefusedWithTheirReason) {
    const std::string done = Payload(Done{1, kResultOk});
    const std::string command =
        Payload(Command{1, Direction::kFromHandheld, "A.DBF", "QRVL", "L", 0, 2, 50, 0});
    // Copies the payload and overwrites one byte, so each case changes a single field.
    auto with = [](std::string s, size_t at, char c) {
        s[at] = c;
        return s;
    };
    auto command_named = [](std::string name) {
        Command c{1, Direction::kToHandheld, "X", "QRVL", "L", 0, 2, 50, 10};
        std::string p = Payload(c);
        // Replace the one-byte name "X" (after id and direction) with a name of any content.
        const size_t at = kPayFields + 4 + 1;
        std::string field(2, '\0');
        field[0] = static_cast<char>(name.size() & 0xFF);
        field[1] = static_cast<char>(name.size() >> 8);
        // Skips the old 2-byte length and the one byte of "X", then splices in a little-endian
        // 2-byte length and the new name.
        return p.substr(0, at) + field + name + p.substr(at + 3);
    };
    // Built by hand because Encode would cut the reason to its limit; the two bytes are the
    // little-endian length 1025.
    std::string text_over(done.substr(0, kPayFields));
    text_over[kPayType] = static_cast<char>(MessageType::kRefuse);
    text_over += std::string("\x01\x04", 2) + std::string(1025, 'r');  // 1025 > kMaxReasonText
    std::string too_many_users(done.substr(0, kPayFields));
    too_many_users[kPayType] = static_cast<char>(MessageType::kHello);
    too_many_users += std::string("\0\0\x01\x01", 4);  // 257 users
    std::string empty_chunk(done.substr(0, kPayFields));
    empty_chunk[kPayType] = static_cast<char>(MessageType::kData);
    empty_chunk += std::string(8, '\0');
    // The size is held in the last eight bytes of a Command payload; writing 1 into the first of
    // them puts it one past kMaxTableBytes, as the comment says.
    std::string big_command =
        Payload(Command{1, Direction::kToHandheld, "A", "Q", "L", 0, 2, 50, kMaxTableBytes});
    big_command[big_command.size() - 8] = 1;  // one byte over the limit
    // A receive (kFromHandheld) carries size 0, so any nonzero size must be refused.
    std::string receive_with_size = command;
    receive_with_size[receive_with_size.size() - 8] = 1;

    const struct {
        const char* name;
        std::string payload;
        const char* error;
    } cases[] = {
        {"empty", "", "message shorter than its header"},
        {"other version", with(done, kPayVersion, 2), "unsupported protocol version 2"},
        {"unknown type", with(done, kPayType, 9), "unknown message type 9"},
        {"type zero", with(done, kPayType, 0), "unknown message type 0"},
        {"truncated", done.substr(0, done.size() - 1), "result: truncated"},
        {"trailing byte", done + "x", "message: bytes after the last field"},
        {"text over its limit", text_over, "reason: longer than its limit"},
        {"too many users", too_many_users, "user count: over the limit"},
        {"user folder outside", Payload(Hello{"Ana", {{1, "Ana", "../../etc"}}}),
         "user folder: not a plain name"},
        {"empty chunk", empty_chunk, "chunk: length out of range"},
        {"unknown direction", with(command, kPayFields + 4, 3), "direction: unknown"},
        {"size over the limit", big_command, "size: over the limit"},
        {"receive with a size", receive_with_size, "size: given for a receive"},
        {"parent folder", command_named(".."), "table name: not a plain name"},
        {"dot", command_named("."), "table name: not a plain name"},
        {"empty name", command_named(""), "table name: not a plain name"},
        {"slash", command_named("../x.DBF"), "table name: not a plain name"},
        {"backslash", command_named("a\\b"), "table name: not a plain name"},
        {"drive", command_named("C:x"), "table name: not a plain name"},
        {"control character", command_named("A\nB"), "table name: not a plain name"},
        {"name over its limit", command_named(std::string(65, 'A')),
         "table name: longer than its limit"},
    };
    // Each case must fail, and the error must match exactly, so changing any error wording means
    // changing this table.
    for (const auto& c : cases) {
        Message m;
        std::string error;
        EXPECT_FALSE(Decode(c.payload, &m, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(HotSyncWire, FrameReaderTakesMessagesFromAnySplitOfTheStream) {
    const std::string stream = Encode(Hello{"Ana", {{1, "Ana", "AnaF"}}}) +
                               Encode(Data{9, std::string(kMaxChunk, 'd')}) + Encode(Welcome{});
    // Steps of 1, 7 and the whole stream split frames at every byte, in the middle of fields, and
    // not at all.
    for (size_t step : {size_t{1}, size_t{7}, stream.size()}) {
        FrameReader reader;
        std::vector<Message> got;
        for (size_t at = 0; at < stream.size(); at += step) {
            reader.Append(std::string_view(stream).substr(at, step));
            Message m;
            std::string error;
            FrameReader::Result r;
            while ((r = reader.Next(&m, &error)) == FrameReader::Result::kMessage) got.push_back(m);
            ASSERT_EQ(r, FrameReader::Result::kNeedMore) << error;
        }
        ASSERT_EQ(got.size(), 3u) << "step " << step;
        EXPECT_EQ(std::get<Hello>(got[0]).users[0].folder, "AnaF");
        EXPECT_EQ(std::get<Data>(got[1]).chunk.size(), kMaxChunk);
        // Nothing may stay buffered once all three frames are taken.
        EXPECT_EQ(reader.Buffered(), 0u);
    }
}

TEST(HotSyncWire, FrameReaderRefusesAnOversizedLengthBeforeItsPayload) {
    // Lengths 0 and 1 are too short for a payload header, and kMaxPayload + 1 and the largest
    // uint32 are too long; only the 4-byte prefix is appended, so the refusal must come from the
    // length alone.
    for (uint32_t length : {uint32_t{0}, uint32_t{1}, uint32_t(kMaxPayload + 1), 0xFFFFFFFFu}) {
        FrameReader reader;
        std::string prefix;
        PutLE32(prefix, length);
        reader.Append(prefix);
        Message m;
        std::string error;
        EXPECT_EQ(reader.Next(&m, &error), FrameReader::Result::kError) << length;
        EXPECT_EQ(error, "message length " + std::to_string(length) + " out of range");
    }
}

// Lower case, spaces, leading dots before a name and a byte above 0x7F are all accepted.
TEST(HotSyncWire, PlainNamesInAnyCaseAndCodePageAreTableNames) {
    for (const char* good : {"COMUNICA.DBF", "contagem.dbf", "a b", "...x", "\xC9.DBF"})
        EXPECT_TRUE(IsHandheldTableName(good)) << good;
}

}  // namespace
}  // namespace qpc::wire
