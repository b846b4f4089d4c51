// Arbitrary bytes as the HotSync stand-in's message stream, fed in two pieces: every message that
// decodes must encode back to the same payload and decode to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hotsync/hotsync_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qpc::wire;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    FrameReader reader;
    reader.Append(input.substr(0, size / 2));
    reader.Append(input.substr(size / 2));
    Message m;
    std::string error;
    while (reader.Next(&m, &error) == FrameReader::Result::kMessage) {
        const std::string frame = Encode(m);
        Message back;
        if (!Decode(std::string_view(frame).substr(kFrameHeaderSize), &back, &error) ||
            !(back == m))
            std::abort();
    }
    return 0;
}
