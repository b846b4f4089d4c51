/*
 * Turns messages into length-prefixed frames and back, with every multi-byte field little-endian.
 * Encode writes a placeholder length, then the version byte, then the type byte from TypeOf; the
 * matching EncodeFields overload appends the fields before the real length is filled in. The
 * writers cut texts, user lists and chunks to their limits. Decode checks the version and type,
 * then reads fields through a Reader whose first failure sticks, so later reads yield zeros and
 * the error names the first bad field. FrameReader::Next splits a buffered byte stream into
 * payloads and hands each one to Decode.
 */
#include "hotsync/hotsync_wire.h"

#include <type_traits>

namespace qpc::wire {

namespace {

// Field writers.
void PutU8(std::string& out, uint8_t v) {
    out.push_back(static_cast<char>(v));
}
// Low byte first: 0x1234 is written as 34 12.
void PutU16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void PutI32(std::string& out, int32_t v) {
    PutLE32(out, static_cast<uint32_t>(v));
}
// Eight bytes, lowest first, which is the order Reader::U64 reverses.
void PutU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The text is cut before its u16 length is written, so the length always matches the appended
// bytes and stays within what Reader::Text accepts for the same limit.
void PutText(std::string& out, std::string_view text, size_t limit) {
    if (text.size() > limit) text = text.substr(0, limit);
    PutU16(out, static_cast<uint16_t>(text.size()));
    out.append(text);
}
// Writes a u32 length prefix; callers cut the bytes to their limit first.
void PutBytes(std::string& out, std::string_view bytes) {
    PutLE32(out, static_cast<uint32_t>(bytes.size()));
    out.append(bytes);
}

// Field reader over one payload; the first failure sticks and names the field.
class Reader {
  public:
    explicit Reader(std::string_view payload) : p_(payload) {}

    // After any failure every getter returns 0 or an empty string. Decode still stores these
    // values, but then reports the error, so the half-filled message is never returned as valid.
    uint8_t U8(const char* what) {
        const unsigned char* b = Take(1, what);
        return b ? b[0] : 0;
    }
    uint16_t U16(const char* what) {
        const unsigned char* b = Take(2, what);
        return b ? static_cast<uint16_t>(b[0] | (b[1] << 8)) : 0;
    }
    uint32_t U32(const char* what) {
        const unsigned char* b = Take(4, what);
        return b ? GetLE32(b) : 0;
    }
    int32_t I32(const char* what) { return static_cast<int32_t>(U32(what)); }
    uint64_t U64(const char* what) {
        const unsigned char* b = Take(8, what);
        if (!b) return 0;
        uint64_t v = 0;
        // Walks from the last byte down to the first, so bytes 01 00 00 00 00 00 00 00 give 1.
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
        return v;
    }
    std::string Text(size_t limit, const char* what) {
        const uint16_t n = U16(what);
        // The limit is judged before taking the bytes, so an oversized length fails as "longer
        // than its limit" rather than as "truncated".
        if (n > limit) return Fail(what, "longer than its limit"), std::string();
        const unsigned char* b = Take(n, what);
        return b ? std::string(reinterpret_cast<const char*>(b), n) : std::string();
    }
    std::string Bytes(size_t min, size_t max, const char* what) {
        const uint32_t n = U32(what);
        // The range is judged only when the length itself was read. With min 1 a zero-length chunk
        // fails here.
        if (ok() && (n < min || n > max)) return Fail(what, "length out of range"), std::string();
        const unsigned char* b = Take(n, what);
        return b ? std::string(reinterpret_cast<const char*>(b), n) : std::string();
    }
    void Fail(const char* what, const char* why) {
        // Only the first failure is kept, so the error names the earliest bad field.
        if (error_.empty()) error_ = std::string(what) + ": " + why;
    }
    bool ok() const { return error_.empty(); }
    bool AtEnd() const { return pos_ == p_.size(); }
    const std::string& error() const { return error_; }

  private:
    const unsigned char* Take(size_t n, const char* what) {
        if (!ok()) return nullptr;
        // pos_ never passes the payload size, so the subtraction cannot wrap. A request for more
        // than remains fails without moving pos_.
        if (p_.size() - pos_ < n) return Fail(what, "truncated"), nullptr;
        const auto* b = reinterpret_cast<const unsigned char*>(p_.data() + pos_);
        pos_ += n;
        return b;
    }

    std::string_view p_;
    // Starts past the version and type bytes, which Decode checks before building the Reader.
    size_t pos_ = kPayFields;
    std::string error_;
};

// Maps the held alternative to its wire type number. Each type compiles only its own true branch,
// so each alternative returns exactly one value.
MessageType TypeOf(const Message& m) {
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Hello>) return MessageType::kHello;
            if constexpr (std::is_same_v<T, Welcome>) return MessageType::kWelcome;
            if constexpr (std::is_same_v<T, Refuse>) return MessageType::kRefuse;
            if constexpr (std::is_same_v<T, Command>) return MessageType::kCommand;
            if constexpr (std::is_same_v<T, Data>) return MessageType::kData;
            if constexpr (std::is_same_v<T, Done>) return MessageType::kDone;
            if constexpr (std::is_same_v<T, Event>) return MessageType::kEvent;
            if constexpr (std::is_same_v<T, Refusal>) return MessageType::kRefusal;
        },
        m);
}

void EncodeFields(std::string& out, const Hello& m) {
    PutText(out, m.pilot_user, kMaxUserText);
    // At most kMaxUsers users are written, and the count written next matches the loop, so
    // Decode's count limit always holds.
    const size_t n = m.users.size() < kMaxUsers ? m.users.size() : kMaxUsers;
    PutU16(out, static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) {
        PutI32(out, m.users[i].id);
        PutText(out, m.users[i].name, kMaxUserText);
        PutText(out, m.users[i].folder, kMaxUserText);
    }
}
void EncodeFields(std::string&, const Welcome&) {}
void EncodeFields(std::string& out, const Refuse& m) {
    PutText(out, m.reason, kMaxReasonText);
}
void EncodeFields(std::string& out, const Refusal& m) {
    PutText(out, m.reason, kMaxReasonText);
}
void EncodeFields(std::string& out, const Command& m) {
    PutLE32(out, m.id);
    PutU8(out, static_cast<uint8_t>(m.direction));
    PutText(out, m.table, kMaxTableNameText);
    PutText(out, m.creator, kMaxCreatorText);
    PutText(out, m.library, kMaxLibraryText);
    PutI32(out, m.option);
    PutU8(out, m.version_major);
    PutU8(out, m.version_minor);
    PutU64(out, m.size);
}
void EncodeFields(std::string& out, const Data& m) {
    PutLE32(out, m.id);
    // A chunk longer than kMaxChunk is cut and the remaining bytes are dropped, not carried into
    // another message.
    PutBytes(out, m.chunk.size() > kMaxChunk ? std::string_view(m.chunk).substr(0, kMaxChunk)
                                             : std::string_view(m.chunk));
}
void EncodeFields(std::string& out, const Done& m) {
    PutLE32(out, m.id);
    PutI32(out, m.result);
}
void EncodeFields(std::string& out, const Event& m) {
    PutI32(out, m.status_code);
    PutI32(out, m.param);
    PutI32(out, m.cmd_type);
    PutText(out, m.cmd_filename, kMaxPathText);
}

}  // namespace

// For example, "JoanaF" passes, while "a/b", "..", "C:" and a name holding a tab all fail.
bool IsPlainName(std::string_view name, size_t limit) {
    if (name.empty() || name.size() > limit || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    return true;
}

std::string Encode(const Message& message) {
    // Four zero bytes hold the place of the length until the payload size is known.
    std::string out(kFrameHeaderSize, '\0');
    PutU8(out, kWireVersion);
    PutU8(out, static_cast<uint8_t>(TypeOf(message)));
    std::visit([&out](const auto& m) { EncodeFields(out, m); }, message);
    std::string prefix;
    // The length counts the payload only. A Welcome has just its version and type bytes, so the
    // length is 2 and the frame is 6 bytes long.
    PutLE32(prefix, static_cast<uint32_t>(out.size() - kFrameHeaderSize));
    out.replace(0, kFrameHeaderSize, prefix);
    return out;
}

bool Decode(std::string_view payload, Message* out, std::string* error) {
    // This check comes before indexing the version and type bytes, so a short payload is never
    // read past its end.
    if (payload.size() < kPayFields) {
        *error = "message shorter than its header";
        return false;
    }
    if (static_cast<uint8_t>(payload[kPayVersion]) != kWireVersion) {
        *error = "unsupported protocol version " +
                 std::to_string(static_cast<uint8_t>(payload[kPayVersion]));
        return false;
    }
    Reader r(payload);
    switch (static_cast<MessageType>(payload[kPayType])) {
        case MessageType::kHello: {
            Hello m;
            m.pilot_user = r.Text(kMaxUserText, "pilot user");
            const uint16_t n = r.U16("user count");
            // This fails before the loop, and the loop's ok() test then reads no users at all.
            if (n > kMaxUsers) r.Fail("user count", "over the limit");
            for (uint16_t i = 0; r.ok() && i < n; ++i) {
                User u;
                u.id = r.I32("user id");
                u.name = r.Text(kMaxUserText, "user name");
                u.folder = r.Text(kMaxUserText, "user folder");
                // The folder is later joined into a path, so it must be a single plain component.
                if (r.ok() && !IsPlainName(u.folder, kMaxUserText))
                    r.Fail("user folder", "not a plain name");
                m.users.push_back(std::move(u));
            }
            *out = std::move(m);
            break;
        }
        case MessageType::kWelcome:
            *out = Welcome{};
            break;
        case MessageType::kRefuse:
            *out = Refuse{r.Text(kMaxReasonText, "reason")};
            break;
        case MessageType::kRefusal:
            *out = Refusal{r.Text(kMaxReasonText, "reason")};
            break;
        case MessageType::kCommand: {
            Command m;
            m.id = r.U32("command id");
            const uint8_t direction = r.U8("direction");
            // Only the two Direction values pass, so the cast below stores a known direction
            // whenever the message decodes successfully.
            if (r.ok() && direction != static_cast<uint8_t>(Direction::kToHandheld) &&
                direction != static_cast<uint8_t>(Direction::kFromHandheld))
                r.Fail("direction", "unknown");
            m.direction = static_cast<Direction>(direction);
            m.table = r.Text(kMaxTableNameText, "table name");
            if (r.ok() && !IsHandheldTableName(m.table)) r.Fail("table name", "not a plain name");
            m.creator = r.Text(kMaxCreatorText, "creator");
            m.library = r.Text(kMaxLibraryText, "library");
            m.option = r.I32("option");
            m.version_major = r.U8("version major");
            m.version_minor = r.U8("version minor");
            m.size = r.U64("size");
            if (r.ok() && m.size > kMaxTableBytes) r.Fail("size", "over the limit");
            // A receive carries no size, because the handheld side supplies the bytes.
            if (r.ok() && m.direction == Direction::kFromHandheld && m.size != 0)
                r.Fail("size", "given for a receive");
            *out = std::move(m);
            break;
        }
        case MessageType::kData: {
            Data m;
            m.id = r.U32("command id");
            m.chunk = r.Bytes(1, kMaxChunk, "chunk");
            *out = std::move(m);
            break;
        }
        case MessageType::kDone: {
            Done m;
            m.id = r.U32("command id");
            m.result = r.I32("result");
            *out = m;
            break;
        }
        case MessageType::kEvent: {
            Event m;
            m.status_code = r.I32("status code");
            m.param = r.I32("param");
            m.cmd_type = r.I32("cmd type");
            m.cmd_filename = r.Text(kMaxPathText, "cmd filename");
            *out = std::move(m);
            break;
        }
        // An unknown type returns at once, without reading any fields.
        default:
            *error =
                "unknown message type " + std::to_string(static_cast<uint8_t>(payload[kPayType]));
            return false;
    }
    // Only a payload consumed exactly is accepted: one trailing byte fails the message even when
    // every field read cleanly.
    if (r.ok() && !r.AtEnd()) r.Fail("message", "bytes after the last field");
    if (!r.ok()) {
        *error = r.error();
        return false;
    }
    return true;
}

FrameReader::Result FrameReader::Next(Message* out, std::string* error) {
    const size_t available = buffer_.size() - start_;
    // The 4-byte prefix must be complete before its length can be read.
    if (available < kFrameHeaderSize) return Result::kNeedMore;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
    const uint32_t length = GetLE32(p);
    // The range is judged on the prefix alone, so an oversized frame is refused without waiting
    // for its payload.
    if (length < kPayFields || length > kMaxPayload) {
        *error = "message length " + std::to_string(length) + " out of range";
        return Result::kError;
    }
    if (available - kFrameHeaderSize < length) return Result::kNeedMore;
    const std::string_view payload(buffer_.data() + start_ + kFrameHeaderSize, length);
    const bool ok = Decode(payload, out, error);
    // The frame is consumed even when Decode fails, so a later call starts at the following frame.
    start_ += kFrameHeaderSize + length;
    // Drop what was taken once it is most of the buffer, so a long stream stays small in memory.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > kMaxPayload) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return ok ? Result::kMessage : Result::kError;
}

}  // namespace qpc::wire
