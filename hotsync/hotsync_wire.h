// The bytes between the HotSync control inside Quorvel PC (the server, hotsync/socket/) and the
// HotSync stand-in (the client, the `hotsync sync` command) over a local stream socket: framing,
// message layouts, limits and the checks every message passes before it is used. Plain C++,
// depends on nothing; both sides and the fuzz target share it.
//
// Frame (every message, both directions):
//
//   offset 0   payload length, 4 bytes little-endian, 2 .. kMaxPayload
//   offset 4   payload: kPayVersion (1 byte, kWireVersion), kPayType (1 byte, MessageType),
//              then the fields of that type in the order listed below
//
// Field encodings: u8; u32/i32/u64 little-endian; text = u16 little-endian length + that many
// bytes (each text field has its own limit); bytes = u32 little-endian length + the bytes.
// A payload must end exactly after its last field.
//
//   type  name     from    fields
//   1     Hello    client  pilot user (text, kMaxUserText); user count (u16, <= kMaxUsers);
//                          per user: id (i32), name (text, kMaxUserText), folder (text,
//                          kMaxUserText, a plain name: the control joins it into a path)
//   2     Welcome  server  none
//   3     Refuse   server  reason (text, kMaxReasonText)
//   4     Command  server  id (u32); direction (u8, Direction); handheld table name (text,
//                          IsHandheldTableName); creator (text, kMaxCreatorText); library (text,
//                          kMaxLibraryText); option (i32); version major (u8); version minor (u8);
//                          size (u64, <= kMaxTableBytes; 0 for kFromHandheld)
//   5     Data     both    id (u32); chunk (bytes, 1 .. kMaxChunk)
//   6     Done     both    id (u32); result (i32, kResultOk or a failure value)
//   7     Event    server  status code (i32); param (i32); cmd type (i32); cmd filename (text,
//                          kMaxPathText)
//   8     Refusal  server  reason (text, kMaxReasonText): Quorvel PC refused what the handheld
//                          sent (a count table it cannot take); the HotSync ends as failed with
//                          this reason, and the handheld keeps what it holds
//
// One HotSync, in order:
//
//   client: Hello                       the HotSync starts for the pilot user
//   server: Welcome, or Refuse + close  (a refused version, a control switched off)
//   server: Event(1)                    after the start event was handled
//   per queued command, one at a time:
//     server: Command
//       kToHandheld:   server Data... (exactly `size` bytes), client Done
//       kFromHandheld: client Data..., client Done (kResultOk only after every chunk)
//     server: Event(3)                  after the command's event was handled
//   server: Event(2), then closes       after the end event was handled (exports done)
//
// Refusal may come between Welcome and Event(2), before any Command or Event, as often as the
// handler refuses something; it changes nothing of the order above.
//
// The receiving side writes a table to a temporary name and renames it into place after Done, so
// nobody ever reads half a table. A peer that breaks any rule here is disconnected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qpc::wire {

inline constexpr uint8_t kWireVersion = 1;

inline constexpr size_t kFrameHeaderSize = 4;
// Payload offsets.
inline constexpr size_t kPayVersion = 0;
inline constexpr size_t kPayType = 1;
inline constexpr size_t kPayFields = 2;

// Limits.
inline constexpr size_t kMaxChunk = 64 * 1024;
inline constexpr size_t kMaxPayload = 256 * 1024;  // a Hello with kMaxUsers long names fits
inline constexpr size_t kMaxUsers = 256;
inline constexpr size_t kMaxUserText = 255;
inline constexpr size_t kMaxReasonText = 1024;
inline constexpr size_t kMaxTableNameText = 64;
inline constexpr size_t kMaxCreatorText = 16;
inline constexpr size_t kMaxLibraryText = 255;
inline constexpr size_t kMaxPathText = 4096;
inline constexpr uint64_t kMaxTableBytes = uint64_t{256} << 20;
// Commands the server may start in one HotSync; a handler that queues without end is cut off.
inline constexpr uint32_t kMaxCommandsPerHotSync = 1000;

enum class MessageType : uint8_t {
    kHello = 1,
    kWelcome = 2,
    kRefuse = 3,
    kCommand = 4,
    kData = 5,
    kDone = 6,
    kEvent = 7,
    kRefusal = 8,
};

enum class Direction : uint8_t {
    kToHandheld = 1,    // SendFile: the local file goes to the handheld
    kFromHandheld = 2,  // ReceiveFile: the handheld's table comes to the local path
};

// Outcome of a command: the Param of its status-3 event.
inline constexpr int32_t kResultOk = 1;
inline constexpr int32_t kResultMissing = 2;      // no such file on the giving side
inline constexpr int32_t kResultWriteFailed = 3;  // the receiving side could not store it
inline constexpr int32_t kResultBroken = 4;       // the connection ended or broke the protocol
inline constexpr int32_t kResultRefused = 5;      // the name or size is not acceptable

struct User {
    int32_t id = 0;
    std::string name;
    std::string folder;
    bool operator==(const User&) const = default;
};
struct Hello {
    std::string pilot_user;
    std::vector<User> users;
    bool operator==(const Hello&) const = default;
};
struct Welcome {
    bool operator==(const Welcome&) const = default;
};
struct Refuse {
    std::string reason;
    bool operator==(const Refuse&) const = default;
};
struct Command {
    uint32_t id = 0;
    Direction direction = Direction::kToHandheld;
    std::string table;
    std::string creator;
    std::string library;
    int32_t option = 0;
    uint8_t version_major = 0;
    uint8_t version_minor = 0;
    uint64_t size = 0;
    bool operator==(const Command&) const = default;
};
struct Data {
    uint32_t id = 0;
    std::string chunk;
    bool operator==(const Data&) const = default;
};
struct Done {
    uint32_t id = 0;
    int32_t result = kResultOk;
    bool operator==(const Done&) const = default;
};
struct Event {
    int32_t status_code = 0;
    int32_t param = 0;
    int32_t cmd_type = 0;
    std::string cmd_filename;
    bool operator==(const Event&) const = default;
};

struct Refusal {
    std::string reason;
    bool operator==(const Refusal&) const = default;
};

using Message = std::variant<Hello, Welcome, Refuse, Command, Data, Done, Event, Refusal>;

// A plain name is fit to be one component of a path: 1 .. limit bytes, no path delimiter ("/" or
// "\"), not "." or "..", no control character and no colon. A handheld table name is a plain name
// of at most kMaxTableNameText bytes; only such a name is ever joined to the handheld's folder.
bool IsPlainName(std::string_view name, size_t limit);
inline bool IsHandheldTableName(std::string_view name) {
    return IsPlainName(name, kMaxTableNameText);
}

// The whole frame of a message (length prefix included). Texts over their limits are cut to the
// limit, so an encoded message always decodes.
std::string Encode(const Message& message);

// Decodes one payload (without the length prefix). False with a reason in *error when the version,
// the type, a length, a limit or the table name is wrong, or bytes are left over.
bool Decode(std::string_view payload, Message* out, std::string* error);

// Cuts a byte stream into payloads. Feed whatever arrived; take messages while Next says kMessage.
// A length prefix over kMaxPayload is an error at once, before its payload is buffered.
class FrameReader {
  public:
    enum class Result { kNeedMore, kMessage, kError };

    void Append(std::string_view bytes) { buffer_.append(bytes); }
    Result Next(Message* out, std::string* error);
    // Bytes received and not yet taken.
    size_t Buffered() const { return buffer_.size() - start_; }

  private:
    std::string buffer_;
    size_t start_ = 0;
};

// Little-endian codecs of the field encodings.
inline void PutLE32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline uint32_t GetLE32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace qpc::wire
