// Arbitrary bytes as one text frame and as one binary frame from the phone handheld: a frame that
// decodes must carry only what its checks allow, and the counts of a counts message, written out
// again, must decode to the same counts (a binary one to the very same bytes). The same bytes as
// base64 text must decode only in the one spelling that encodes back to them, and as a products
// frame, as the phone reads them, only when they are the frame the server would write (or, when
// deflated, inflate to it).
#include <nlohmann/json.hpp>

#include <algorithm>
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
    if (const auto message = DecodePhoneBinary(input, &why)) {
        const auto& counts = std::get<Counts>(*message);
        CheckCounts(counts);
        Check(EncodeCounts(counts.items) == input);
    } else {
        Check(!why.empty());
    }
    if (const auto products = DecodeProducts(input, &why)) {
        Check(products->size() <= kMaxProductsPerFrame);
        Check(std::all_of(products->begin(), products->end(), FitsProductsFrame));
        const std::string frame = EncodeProducts(*products);
        if (input[0] == kDeflatedFrame)
            Check(DecodeProducts(Deflate(frame), &why) == products);
        else
            Check(frame == input);
    }
    return 0;
}
