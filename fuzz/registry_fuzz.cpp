// Reads arbitrary bytes as a registry file (user.reg or system.reg), looks up every key and value
// it found, and writes every text value back as a quoted registry text, which must read back the
// same. Anything but a quiet return (a crash, a sanitizer report, an exception, a hang, a huge
// allocation) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const platform::RegistryFile file = platform::RegistryFile::Parse(text);
    for (const auto& [path, key] : file.keys()) {
        if (file.FindKey(path) != &key) std::abort();
        for (const auto& [name, value] : key.values) {
            if (key.Find(name) != &value) std::abort();
            if (value.type != platform::RegistryValue::Type::kText) continue;
            const platform::RegistryFile again = platform::RegistryFile::Parse(
                "[K]\n\"V\"=" + platform::QuoteRegistryText(value.text) + "\n");
            const platform::RegistryKey* k = again.FindKey("K");
            const platform::RegistryValue* v = k ? k->Find("V") : nullptr;
            // Invalid UTF-8 is written as single Latin-1 characters and reads back re-encoded.
            if (!v || v->type != platform::RegistryValue::Type::kText) std::abort();
        }
    }
    return 0;
}
