/*
 * Tests the handheld protocol's decoders and encoders through their public functions. JSON frames
 * from the phone must decode to the matching PhoneMessage alternative, or be refused with one
 * exact reason string. Server messages must parse to fixed JSON, and the binary products and
 * counts frames must round-trip and refuse bad lengths and fields. Each test is a table of cases
 * named through SCOPED_TRACE, so a failing assertion reports which row broke. Reasons are compared
 * word for word, so changing a decoder's wording means changing these tables too.
 */
#include "hotsync/web/handheld_protocol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hotsync/web/base64.h"

namespace qpc::web {
namespace {

using Json = nlohmann::json;

// A token of exactly kTokenHexDigits lowercase hex digits, which is the form the pair message
// accepts; the bad cases vary its length and case.
const std::string kToken(kTokenHexDigits, 'a');
// Proof bytes of exactly kProofBytes; the hello cases send them base64-encoded and expect the raw
// bytes back after decoding.
const std::string kProof(kProofBytes, '\x7f');

// Serialises with nlohmann's dump, so a case can build its frame as a Json value instead of
// escaping JSON by hand.
std::string Frame(const Json& message) {
    return message.dump();
}

// Wraps a single item in a counts message, so bad-item cases always report their fault as item 1.
std::string CountsFrame(const Json& item) {
    return Frame({{"t", "counts"}, {"items", Json::array({item})}});
}

// Each row pairs a frame with the value it must decode to, including values exactly at the limits
// (kMaxBatchChars, kMaxCountsPerSync, kMaxQuantity) and at the least allowed (total 0, quantity
// 0).
TEST(HandheldProtocol, GoodMessagesDecodeToTheirValues) {
    const struct {
        const char* name;
        std::string frame;
        PhoneMessage expected;
    } cases[] = {
        {"pair", Frame({{"t", "pair"}, {"token", kToken}}), Pair{kToken}},
        {"hello",
         Frame({{"t", "hello"}, {"device", "Loja 1_a-b"}, {"proof", EncodeBase64(kProof)}}),
         Hello{"Loja 1_a-b", kProof}},
        {"load", R"({"t":"load"})", Load{}},
        {"unload at the limits",
         Frame({{"t", "unload"},
                {"batch", std::string(kMaxBatchChars, 'Z')},
                {"total", kMaxCountsPerSync}}),
         Unload{std::string(kMaxBatchChars, 'Z'), kMaxCountsPerSync}},
        {"unload of nothing", Frame({{"t", "unload"}, {"batch", "a_-9"}, {"total", 0}}),
         Unload{"a_-9", 0}},
        {"counts in Windows-1252", CountsFrame({"ção", "€ABC\u00ff01234567890123", kMaxQuantity}),
         Counts{{{"\xE7\xE3o",
                  "\x80"
                  "ABC\xFF"
                  "01234567890123",
                  999'999}}}},
        {"counts, the least", CountsFrame({"1", "7", 0}), Counts{{{"1", "7", 0}}}},
    };
    // The Windows-1252 row shows that UTF-8 text in counts comes out as single-byte Windows-1252
    // bytes, so expected strings there are written as escapes rather than UTF-8.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const auto decoded = DecodePhoneMessage(c.frame, &why);
        ASSERT_TRUE(decoded) << why;
        // Comparing variant indexes catches a decode to the wrong alternative; the field checks
        // below then run only for the alternative actually decoded, and Load has no fields, so its
        // index is all there is to check.
        EXPECT_EQ(decoded->index(), c.expected.index());
        if (const auto* pair = std::get_if<Pair>(&*decoded)) {
            EXPECT_EQ(pair->token, std::get<Pair>(c.expected).token);
        }
        if (const auto* hello = std::get_if<Hello>(&*decoded)) {
            EXPECT_EQ(hello->device, std::get<Hello>(c.expected).device);
            EXPECT_EQ(hello->proof, std::get<Hello>(c.expected).proof);
        }
        if (const auto* unload = std::get_if<Unload>(&*decoded)) {
            EXPECT_EQ(unload->batch, std::get<Unload>(c.expected).batch);
            EXPECT_EQ(unload->total, std::get<Unload>(c.expected).total);
        }
        if (const auto* counts = std::get_if<Counts>(&*decoded)) {
            EXPECT_EQ(counts->items, std::get<Counts>(c.expected).items);
        }
    }
}

// Every row must be refused, and the reason must match exactly, so rows also pin down which check
// runs first when a frame has several faults.
TEST(HandheldProtocol, BadMessagesAreRefusedWithTheirReason) {
    Json full_counts = Json::array();
    // Builds one more item than kMaxItemsPerMessage, so the too-many case sits just past the
    // limit.
    for (std::size_t i = 0; i <= kMaxItemsPerMessage; ++i) full_counts.push_back({"1", "2", 3});
    const struct {
        const char* name;
        std::string frame;
        const char* why;
    } cases[] = {
        {"oversize", R"({"t":"load","x":")" + std::string(kMaxFrameBytes, 'x') + "\"}",
         "frame over 1048576 bytes"},
        {"deep nesting", std::string(100'000, '['), "nested too deeply"},
        {"not JSON", R"({"t":"load")", "not JSON"},
        {"invalid UTF-8", "{\"t\":\"load\",\"x\":\"\xC3\x28\"}", "not JSON"},
        {"array", R"(["load"])", "not an object"},
        {"no type", R"({"x":1})", "no message type"},
        {"type not text", R"({"t":1})", "no message type"},
        {"server's type", R"({"t":"welcome","device":"a"})", "unknown message type"},
        {"unknown field", R"({"t":"load","extra":1})", "unknown field \"extra\""},
        {"missing field", R"({"t":"pair"})", "missing field token"},
        {"token upper case", Frame({{"t", "pair"}, {"token", std::string(32, 'A')}}),
         "token: not 32 lowercase hex digits"},
        {"token short", Frame({{"t", "pair"}, {"token", std::string(31, 'a')}}),
         "token: not 32 lowercase hex digits"},
        {"token a number", R"({"t":"pair","token":12})", "token: not a string"},
        {"device with a slash",
         Frame({{"t", "hello"}, {"device", "a/b"}, {"proof", EncodeBase64(kProof)}}),
         "device: not a device name"},
        {"device with a leading blank",
         Frame({{"t", "hello"}, {"device", " a"}, {"proof", EncodeBase64(kProof)}}),
         "device: not a device name"},
        {"proof short",
         Frame({{"t", "hello"}, {"device", "a"}, {"proof", EncodeBase64(kProof.substr(1))}}),
         "proof: not base64 of 32 bytes"},
        {"proof not base64", Frame({{"t", "hello"}, {"device", "a"}, {"proof", "!!!!"}}),
         "proof: not base64 of 32 bytes"},
        {"batch empty", R"({"t":"unload","batch":"","total":1})",
         "batch: 1 to 64 of [A-Za-z0-9_-]"},
        {"batch with a dot", R"({"t":"unload","batch":"a.b","total":1})",
         "batch: 1 to 64 of [A-Za-z0-9_-]"},
        {"batch too long", Frame({{"t", "unload"}, {"batch", std::string(65, 'a')}, {"total", 1}}),
         "batch: 1 to 64 of [A-Za-z0-9_-]"},
        {"total over", R"({"t":"unload","batch":"a","total":100001})",
         "total: not an integer from 0 to 100000"},
        {"total negative", R"({"t":"unload","batch":"a","total":-1})",
         "total: not an integer from 0 to 100000"},
        {"total a float", R"({"t":"unload","batch":"a","total":1.0})",
         "total: not an integer from 0 to 100000"},
        {"no items", R"({"t":"counts","items":[]})", "items: not an array of 1 to 2000"},
        {"too many items", Frame({{"t", "counts"}, {"items", full_counts}}),
         "items: not an array of 1 to 2000"},
        {"item not a triple", CountsFrame({"1", "2"}), "item 1: not [store, code, quantity]"},
        {"store empty", CountsFrame({"", "2", 1}), "item 1: store: 1 to 4 characters"},
        {"store too long", CountsFrame({"12345", "2", 1}), "item 1: store: 1 to 4 characters"},
        {"code too long", CountsFrame({"1", std::string(21, 'c'), 1}),
         "item 1: code: 1 to 20 characters"},
        {"code far too long", CountsFrame({"1", std::string(81, 'c'), 1}),
         "item 1: code: too long"},
        {"code outside Windows-1252", CountsFrame({"1", "a\u4e2d", 1}),
         "item 1: code: a character Windows-1252 lacks"},
        {"code with a tab", CountsFrame({"1", "a\tb", 1}), "item 1: code: a control character"},
        {"code with a NUL", CountsFrame({"1", std::string("a\0b", 3), 1}),
         "item 1: code: a control character"},
        {"code with a C1 control", CountsFrame({"1", "a\u0081", 1}),
         "item 1: code: a control character"},
        {"store a number", CountsFrame({1, "2", 1}), "item 1: store: not a string"},
        {"quantity a float", CountsFrame({"1", "2", 1.5}),
         "item 1: quantity not an integer from 0 to 999999"},
        {"quantity in float form", R"({"t":"counts","items":[["1","2",2.0]]})",
         "item 1: quantity not an integer from 0 to 999999"},
        {"quantity a string", CountsFrame({"1", "2", "3"}),
         "item 1: quantity not an integer from 0 to 999999"},
        {"quantity over", CountsFrame({"1", "2", 1'000'000}),
         "item 1: quantity not an integer from 0 to 999999"},
        {"quantity negative", CountsFrame({"1", "2", -1}),
         "item 1: quantity not an integer from 0 to 999999"},
        {"quantity huge", R"({"t":"counts","items":[["1","2",18446744073709551616]]})",
         "item 1: quantity not an integer from 0 to 999999"},
        {"quantity a bool", CountsFrame({"1", "2", true}),
         "item 1: quantity not an integer from 0 to 999999"},
    };
    // The reason is checked even though decoding failed, which is why why is taken by pointer and
    // must be filled on every refusal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(DecodePhoneMessage(c.frame, &why));
        EXPECT_EQ(why, c.why);
    }
}

// Checks the server encoders: EncodeEnd writes an empty reason when ok is true and JSON null for a
// batch or product count passed as nullptr, as the end rows show.
TEST(HandheldProtocol, ServerMessagesAreTheDocumentedJson) {
    const std::string batch = "L-1";
    const std::uint64_t products = 100'000;
    const struct {
        const char* name;
        std::string frame;
        Json expected;
    } cases[] = {
        {"challenge",
         EncodeChallenge(std::string("\x00\xff", 2)),
         {{"t", "challenge"}, {"nonce", "AP8="}}},
        {"paired",
         EncodePaired("Ana", "\x01\x02\x03"),
         {{"t", "paired"}, {"device", "Ana"}, {"secret", "AQID"}}},
        {"welcome", EncodeWelcome("Ana"), {{"t", "welcome"}, {"device", "Ana"}}},
        {"refused",
         EncodeRefused("Prova inválida"),
         {{"t", "refused"}, {"reason", "Prova inválida"}}},
        {"busy", EncodeBusy("Outro HotSync"), {{"t", "busy"}, {"reason", "Outro HotSync"}}},
        {"end of an unload",
         EncodeEnd(true, "ignored", &batch, nullptr),
         {{"t", "end"}, {"ok", true}, {"reason", ""}, {"batch", "L-1"}, {"products", nullptr}}},
        {"end of a load",
         EncodeEnd(true, "", nullptr, &products),
         {{"t", "end"}, {"ok", true}, {"reason", ""}, {"batch", nullptr}, {"products", 100000}}},
        {"failed end",
         EncodeEnd(false, "Falha", nullptr, nullptr),
         {{"t", "end"},
          {"ok", false},
          {"reason", "Falha"},
          {"batch", nullptr},
          {"products", nullptr}}},
    };
    // Parsing the frame before comparing makes the check independent of key order and spacing in
    // the encoder's output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Json::parse(c.frame), c.expected);
    }
}

// The reason is "a" followed by kMaxReasonChars two-byte characters, so any cut at the byte limit
// could land in the middle of one.
TEST(HandheldProtocol, ReasonsAreCutWithoutSplittingACharacter) {
    std::string long_reason = "a";
    for (std::size_t i = 0; i < kMaxReasonChars; ++i) long_reason += "ã";
    const Json refused = Json::parse(EncodeRefused(long_reason));
    const std::string cut = refused["reason"];
    // The limit is applied to the UTF-8 byte size; an odd size shows the single "a" plus whole
    // two-byte characters, with no half character left at the end.
    EXPECT_LE(cut.size(), kMaxReasonChars);
    EXPECT_EQ(cut.size() % 2, 1u);  // "a" and whole two-byte characters
}

TEST(HandheldProtocol, ProductFramesAreTheTablesBytesWithTheirLengths) {
    // The description holds single-byte Windows-1252 text, not UTF-8, and the second product is
    // entirely empty, so zero lengths must round-trip too.
    const std::vector<Product> products = {{"7891", "P\xC3O DE A\xC7\xDA" "CAR \x80"}, {"", ""}};
    const std::string frame = EncodeProducts(products);
    // The expected frame is a one-byte tag, fixed-size header bytes, then the code and description
    // bytes copied unchanged.
    EXPECT_EQ(frame, std::string("P\x02\x00" "\x04\x00" "\x0f\x00\x00\x00", 9) + "7891" +
                         products[0].description);
    std::string why;
    EXPECT_EQ(DecodeProducts(frame, &why), products);
    // An empty product list is a valid frame and decodes to an empty vector, unlike counts, which
    // require at least one record.
    EXPECT_EQ(DecodeProducts(EncodeProducts({}), &why), std::vector<Product>{});

    const struct {
        const char* name;
        std::string frame;
        const char* why;
    } bad[] = {
        {"empty", "", "not a products frame"},
        {"another kind", "C\x00\x00", "not a products frame"},
        {"count past the end", std::string("P\x01\x00", 3), "products: a count the frame cannot hold"},
        {"over the most per frame", "P" + std::string("\x21\x4e", 2) + std::string(60003, '\0'),
         "products: a count the frame cannot hold"},
        {"code too long", std::string("P\x01\x00\x15\x00\x00", 6) + std::string(21, 'c'),
         "products: item 1 does not fit"},
        {"text past the end", std::string("P\x01\x00\x02\x05\x00", 6) + "ab",
         "products: item 1 does not fit"},
        {"bytes left over", frame + "x", "products: bytes after the last item"},
    };
    // The same why string is reused across rows, so each refusal must overwrite it rather than
    // append to it.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodeProducts(c.frame, &why));
        EXPECT_EQ(why, c.why);
    }
}

TEST(HandheldProtocol, BinaryCountsDecodeToTheirCountsAndRefuseWhatATableCannotHold) {
    // Covers a code of kMaxCodeChars, the highest quantity 999999, a zero quantity and
    // Windows-1252 bytes, so limits and non-ASCII bytes both round-trip.
    const std::vector<Count> counts = {{"1", "7891000100103", 12}, {"\xE7\xE3o", "A B\x80", 0},
                                       {"0002", std::string(kMaxCodeChars, 'z'), 999999}};
    const std::string frame = EncodeCounts(counts);
    // The first record after the tag byte is fixed width: the store and code are padded with
    // blanks, followed by the quantity in four bytes.
    EXPECT_EQ(frame.substr(0, 1 + kCountRecordBytes),
              std::string("C1   7891000100103       \x0c\x00\x00\x00", 29));
    std::string why;
    const auto decoded = DecodePhoneBinary(frame, &why);
    ASSERT_TRUE(decoded) << why;
    EXPECT_EQ(std::get<Counts>(*decoded).items, counts);

    // The record bytes without the tag; with() overwrites bytes at an offset in it (store at 0,
    // code at 4, quantity at 24) to build one faulty record.
    const std::string good = frame.substr(1, kCountRecordBytes);
    const auto with = [&](std::size_t at, std::string_view bytes) {
        std::string record = good;
        record.replace(at, bytes.size(), bytes);
        return "C" + record;
    };
    const struct {
        const char* name;
        std::string frame;
        const char* why;
    } bad[] = {
        {"empty", "", "not a counts frame"},
        {"a products frame", EncodeProducts({}), "not a counts frame"},
        {"no records", "C", "counts: not 1 to 2000 records of 28 bytes"},
        {"a short record", "C" + good.substr(1), "counts: not 1 to 2000 records of 28 bytes"},
        {"too many records", "C" + [&] {
             // One record more than kMaxItemsPerMessage, so the frame is refused by its record
             // count even though every record is well formed.
             std::string all;
             for (std::size_t i = 0; i <= kMaxItemsPerMessage; ++i) all += good;
             return all;
         }(),
         "counts: not 1 to 2000 records of 28 bytes"},
        {"blank store", with(0, "    "), "item 1: store: empty"},
        {"blank code", with(4, std::string(20, ' ')), "item 1: code: empty"},
        {"store with a NUL", with(0, std::string("a\0", 2)), "item 1: store: a control character"},
        {"code with a C1 control", with(5, "\x81"), "item 1: code: a control character"},
        {"quantity over", with(24, std::string("\x40\x42\x0f\x00", 4)),
         "item 1: quantity over 999999"},
        {"quantity negative", with(24, "\xff\xff\xff\xff"), "item 1: quantity over 999999"},
    };
    // Four bytes with every bit set are reported as over 999999, not as negative, so the quantity
    // is read unsigned.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodePhoneBinary(c.frame, &why));
        EXPECT_EQ(why, c.why);
    }
}

// Device names are 1 to 32 characters of letters, digits, blanks, '_' and '-', with no blank at
// either end; dots, slashes, tabs and non-ASCII are refused.
TEST(HandheldProtocol, DeviceNames) {
    for (const char* good : {"a", "Loja 12", "celular_3-b", "12345678901234567890123456789012"})
        EXPECT_TRUE(IsDeviceName(good)) << good;
    for (const char* bad :
         {"", " a", "a ", "a/b", "..", "a.b", "ção", "a\tb", "123456789012345678901234567890123"})
        EXPECT_FALSE(IsDeviceName(bad)) << bad;
}

// Besides round trips, only one spelling of each value is accepted: missing or extra padding,
// padding followed by more text, nonzero unused bits, a newline and the URL-safe alphabet are all
// refused.
TEST(Base64, RoundTripsAndRefusesEverySecondSpelling) {
    for (const std::string bytes : {"", "a", "ab", "abc", "abcd", "\xff\x00\x80"})
        EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes);
    EXPECT_EQ(EncodeBase64("\xfb\xff"), "+/8=");
    for (const char* bad :
         {"A", "AB=", "A===", "AB=C", "AQ==AQ==", "AR==", "AQJ=", "AQ=\n", "A-_=", "AQ"})
        EXPECT_FALSE(DecodeBase64(bad)) << bad;
}

}  // namespace
}  // namespace qpc::web
