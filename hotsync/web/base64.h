// Base64 in the standard alphabet with padding (RFC 4648 section 4), as browsers' btoa() writes
// it: the phone's nonce, secret and proof travel in it. Decoding is strict (no blanks, no missing
// or extra padding, no bits left over), so that one value has exactly one spelling. Plain C++.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qpc::web {

std::string EncodeBase64(std::string_view bytes);
// The bytes, or nullopt when text is not canonical base64.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace qpc::web
