// Arbitrary bytes as one text frame from the phone handheld: a frame that decodes must carry only
// what its checks allow, and the counts of a counts message, written out again, must decode to the
// same counts. The same bytes as base64 text must decode only in the one spelling that encodes
// back to them, and as the product table's Windows-1252 text must make a frame that is JSON.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hotsync/web/base64.h"
#include "hotsync/web/handheld_protocol.h"
#include "platform/codepage.h"

namespace {

using Json = nlohmann::json;
using namespace qpc::web;

void Check(bool holds) {
    if (!holds) std::abort();
}

void CheckCounts(const Counts& counts) {
    Check(!counts.items.empty() && counts.items.size() <= kMaxItemsPerMessage);
    Json items = Json::array();
    for (const Count& c : counts.items) {
        Check(!c.store.empty() && c.store.size() <= kMaxStoreChars);
        Check(!c.code.empty() && c.code.size() <= kMaxCodeChars);
        Check(c.quantity >= 0 && c.quantity <= kMaxQuantity);
        items.push_back({platform::AnsiToUtf8(c.store), platform::AnsiToUtf8(c.code), c.quantity});
    }
    std::string why;
    const auto again = DecodePhoneMessage(Json({{"t", "counts"}, {"items", items}}).dump(), &why);
    Check(again && std::get<Counts>(*again).items == counts.items);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string why;
    if (const auto message = DecodePhoneMessage(input, &why)) {
        if (const auto* counts = std::get_if<Counts>(&*message)) CheckCounts(*counts);
        if (const auto* hello = std::get_if<Hello>(&*message)) {
            Check(IsDeviceName(hello->device) && hello->proof.size() == kProofBytes);
        }
        if (const auto* unload = std::get_if<Unload>(&*message)) {
            Check(unload->total <= kMaxCountsPerSync && !unload->batch.empty());
        }
    } else {
        Check(!why.empty());
    }
    if (const auto bytes = DecodeBase64(input)) Check(EncodeBase64(*bytes) == input);
    const std::string half(input.substr(0, size / 2));
    const std::string frame = EncodeProducts({{half, std::string(input.substr(size / 2))}});
    Check(!Json::parse(frame, nullptr, false).is_discarded());
    return 0;
}
