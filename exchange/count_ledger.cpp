/*
 * Keeps the count ledger as an append-only list of entries held twice, in a main file and a mirror
 * in the same folder, guarded by a lock file. Each entry is one text line: its seq, a
 * one-character kind, its escaped fields (all separated by tabs), then "\t#" and the 16-digit
 * FNV-1a checksum of everything before it. LedgerSession::Open takes the lock, reads both files,
 * merges their entries by seq and rewrites any file that was missing, foreign or damaged from the
 * merged list. Append then adds each new entry to both files; the lock stays held until the
 * session is destroyed.
 */
#include "exchange/count_ledger.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "exchange/text_util.h"
#include "platform/clock.h"

namespace qpc {
namespace {

constexpr const char* kLockFile = "CONTAGENS.LCK";
constexpr std::string_view kChecksumMark = "\t#";
constexpr int kLockPollMs = 20;

std::string Header() { return fmt::format("{} {}\n", kLedgerMagic, kLedgerVersion); }

// Tab, LF, CR and backslash get two-character escapes, other control bytes and DEL become \xhh in
// lowercase, and bytes from 0x80 up pass unchanged. No field can then hold a raw tab or LF, so a
// line splits on tabs and ends at its LF; for example "a<TAB>b" is written as a\tb.
void Escape(std::string_view text, std::string& out) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F)
                    out += fmt::format("\\x{:02x}", byte);
                else
                    out += c;
        }
    }
}

// Reverses Escape. A lone trailing backslash, an unknown escape, or a \x without two more
// characters yields nullopt. Uppercase hex is refused because ParseHex64 takes only lowercase,
// which matches what Escape writes.
std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 'x': {
                if (i + 2 >= text.size()) return std::nullopt;
                auto value = ParseHex64(text.substr(i + 1, 2));
                if (!value) return std::nullopt;
                out += static_cast<char>(*value);
                i += 2;
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

// Always returns at least one part, and empty parts are kept: "a<TAB><TAB>b" gives "a", "", "b",
// and a trailing tab gives an empty last part. The parts are views into line.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    for (;;) {
        const size_t tab = line.find('\t', at);
        // When no tab is left, a length of npos takes the rest of the line.
        parts.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos) return parts;
        at = tab + 1;
    }
}

// A file that exists but cannot be read is reported as absent, so Open rewrites it from the
// entries of the other file.
std::string ReadAll(const std::string& path, bool* present) {
    std::string bytes;
    *present = platform::Files().Exists(path);
    if (*present && !platform::ReadWholeFile(path, kMaxLedgerBytes, &bytes)) *present = false;
    return bytes;
}

// Appends bytes at the end of path, creating it (and making its name durable) when missing.
bool AppendDurably(const std::string& folder, const std::string& path, std::string_view bytes) {
    platform::OpenError error = platform::OpenError::kNone;
    // An existing file is opened first; it is created only when that fails.
    auto file = platform::Files().Open(path, true, platform::ShareMode::kShared, &error);
    bool created = false;
    if (!file) {
        file = platform::Files().Create(path, &error);
        created = true;
    }
    if (!file) return false;
    const int64_t size = file->Size();
    if (size < 0) return false;
    std::string data(bytes);
    // A torn last line must not run into the new one.
    if (size > 0) {
        char last = '\n';
        if (file->ReadAt(static_cast<uint64_t>(size) - 1, &last, 1) != 1) return false;
        if (last != '\n') data.insert(0, 1, '\n');
    }
    // Writing at the size read just above appends the new bytes after whatever the file already
    // holds.
    if (!file->WriteAt(static_cast<uint64_t>(size), data.data(), data.size())) return false;
    if (!file->Flush() || !file->Close()) return false;
    // A failed Flush or Close makes the append count as failed for this file.
    return !created || platform::Files().SyncFolder(folder);
}

}  // namespace

// Always 16 lowercase digits, zero-padded: 255 gives 00000000000000ff.
std::string Hex64(std::uint64_t value) { return fmt::format("{:016x}", value); }

// Takes 1 to 16 lowercase digits, so the value cannot overflow; "ff" gives 255, while "FF" and ""
// give nullopt.
std::optional<std::uint64_t> ParseHex64(std::string_view text) {
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::string EncodeLedgerEntry(const LedgerEntry& entry) {
    std::string line = std::to_string(entry.seq);
    line += '\t';
    line += entry.kind;
    for (const std::string& field : entry.fields) {
        line += '\t';
        Escape(field, line);
    }
    // The checksum covers the seq, the kind and the escaped fields exactly as written, so
    // DecodeLedgerEntry can recompute it over the stored body.
    const std::uint64_t checksum = Fnv1a64(line);
    line += kChecksumMark;
    line += Hex64(checksum);
    line += '\n';
    return line;
}

std::optional<LedgerEntry> DecodeLedgerEntry(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // The last "\t#" is the checksum mark even when a field starts with '#', because hex digits
    // never contain a tab.
    const size_t mark = line.rfind(kChecksumMark);
    if (mark == std::string_view::npos) return std::nullopt;
    const std::string_view body = line.substr(0, mark);
    const std::string_view hex = line.substr(mark + kChecksumMark.size());
    auto checksum = ParseHex64(hex);
    // The explicit size check is needed because ParseHex64 also accepts fewer than 16 digits.
    if (!checksum || hex.size() != 16 || *checksum != Fnv1a64(body)) return std::nullopt;
    const std::vector<std::string_view> parts = SplitTabs(body);
    // A seq may have at most 19 decimal digits, which always fits in 64 bits, and the kind must be
    // exactly one character.
    if (parts.size() < 2 || parts[1].size() != 1 || parts[0].empty() || parts[0].size() > 19)
        return std::nullopt;
    LedgerEntry entry;
    for (char c : parts[0]) {
        if (c < '0' || c > '9') return std::nullopt;
        entry.seq = entry.seq * 10 + static_cast<std::uint64_t>(c - '0');
    }
    entry.kind = parts[1][0];
    for (size_t i = 2; i < parts.size(); ++i) {
        auto field = Unescape(parts[i]);
        // One bad escape rejects the whole line.
        if (!field) return std::nullopt;
        entry.fields.push_back(std::move(*field));
    }
    return entry;
}

// The header is compared without its LF. Bytes that are a strict prefix of the header, including
// an empty file, are not foreign and give no entries.
LedgerFileState ParseLedgerFile(std::string_view bytes) {
    LedgerFileState state;
    state.present = true;
    const std::string header = Header();
    if (!bytes.starts_with(std::string_view(header).substr(0, header.size() - 1))) {
        // A header torn by a crash right after the file was made holds nothing yet.
        state.foreign = !(header.starts_with(bytes) && bytes.size() < header.size());
        return state;
    }
    size_t at = bytes.find('\n');
    at = at == std::string_view::npos ? bytes.size() : at + 1;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        // A line that does not decode is ignored only when it is the last one and the file lacks a
        // final LF: "H\nE1\nxx" drops xx silently, while "H\nE1\nxx\n" counts one damaged line.
        // AppendDurably later puts an LF after such a torn line.
        const bool last = end == std::string_view::npos || end + 1 == bytes.size();
        if (end == std::string_view::npos) end = bytes.size();
        auto entry = DecodeLedgerEntry(bytes.substr(at, end - at));
        if (entry) {
            state.entries.push_back(std::move(*entry));
        } else if (!last || bytes.back() == '\n') {
            // A torn append never ends with its LF; anything else that does not read is damage.
            ++state.damaged_lines;
        }
        at = end + 1;
    }
    return state;
}

std::unique_ptr<LedgerSession> LedgerSession::Open(const std::string& folder,
                                                   std::vector<std::string>* notes, int wait_ms) {
    std::unique_ptr<LedgerSession> session(new LedgerSession());
    session->folder_ = folder;
    const std::string lock_path = JoinPath(folder, kLockFile);
    platform::OpenError error = platform::OpenError::kNone;
    auto lock = platform::Files().Open(lock_path, true, platform::ShareMode::kShared, &error);
    // The lock file stays once made: without it, a folder without a ledger is simply new.
    const bool first_use = !lock;
    if (!lock) lock = platform::Files().Create(lock_path, &error);
    if (!lock) lock = platform::Files().Open(lock_path, true, platform::ShareMode::kShared, &error);
    if (!lock) throw std::runtime_error("Não foi possível abrir " + lock_path);
    // Only the first byte is locked. With wait_ms 100 the lock is tried six times, with waited at
    // 0, 20, 40, 60, 80 and 100, sleeping five times in between, before the exception.
    for (int waited = 0; !lock->TryLock(0, 1); waited += kLockPollMs) {
        if (waited >= wait_ms)
            throw std::runtime_error("O livro de contagens de " + folder +
                                     " está em uso por outro processo.");
        platform::CurrentClock().SleepMs(kLockPollMs);
    }
    session->lock_ = std::move(lock);

    // Both files, merged by seq: an entry good in either one counts.
    const std::string paths[] = {JoinPath(folder, kLedgerFile), JoinPath(folder, kLedgerMirror)};
    std::map<std::uint64_t, LedgerEntry> merged;
    bool mend[2] = {false, false};
    LedgerFileState states[2];
    for (int i = 0; i < 2; ++i) {
        bool present = false;
        const std::string bytes = ReadAll(paths[i], &present);
        if (present) states[i] = ParseLedgerFile(bytes);
        // emplace keeps the first entry for a seq, so where both files hold one, the main file's
        // copy wins; the map orders the entries by seq.
        for (LedgerEntry& entry : states[i].entries) merged.emplace(entry.seq, std::move(entry));
    }
    for (int i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? kLedgerFile : kLedgerMirror;
        if (!states[i].present) {
            mend[i] = true;
        } else if (states[i].foreign) {
            mend[i] = true;
            if (notes)
                notes->push_back("> " + paths[i] +
                                 " não é um livro de contagens desta versão; guardado como " +
                                 name + ".ANTIGO.");
            platform::Files().Rename(paths[i], paths[i] + ".ANTIGO");
        } else if (states[i].damaged_lines > 0) {
            mend[i] = true;
            if (notes)
                notes->push_back(fmt::format("> {}: {} linha(s) danificada(s) desconsiderada(s).",
                                             paths[i], states[i].damaged_lines));
        }
    }
    for (auto& [seq, entry] : merged) session->entries_.push_back(std::move(entry));
    // The next seq follows the highest merged seq, even when the seqs have gaps.
    if (!session->entries_.empty()) session->next_seq_ = session->entries_.back().seq + 1;
    // none means neither file gave a usable ledger; a foreign file counts as unusable here.
    const bool none = (!states[0].present || states[0].foreign) &&
                      (!states[1].present || states[1].foreign);
    session->started_ = none;
    if (none && !first_use && notes)
        notes->push_back("> Livro de contagens não encontrado em " + WithDelimiter(folder) +
                         ": um novo foi iniciado.");
    else if (!states[0].present != !states[1].present && notes)
        notes->push_back("> Cópia do livro de contagens ausente em " + WithDelimiter(folder) +
                         ": refeita a partir da outra.");
    // The rewrites come after the merge, so each mended file receives the entries found in the
    // other.
    for (int i = 0; i < 2; ++i)
        if (mend[i]) session->RewriteFile(paths[i]);
    return session;
}

LedgerSession::~LedgerSession() {
    if (lock_) lock_->Close();
}

// The whole text goes to a temporary file beside path, and path is replaced only after that text
// is written and flushed. On any failure the temporary file is removed, the old file is left as it
// was, and nothing is reported.
void LedgerSession::RewriteFile(const std::string& path) {
    std::string text = Header();
    for (const LedgerEntry& entry : entries_) text += EncodeLedgerEntry(entry);
    const std::string temporary = platform::TemporaryNameBeside(path, ".LDG");
    platform::OpenError error = platform::OpenError::kNone;
    auto file = platform::Files().Create(temporary, &error);
    if (!file) return;
    const bool written = file->WriteAt(0, text.data(), text.size()) && file->Flush();
    file->Close();
    if (!written || !platform::Files().Rename(temporary, path)) {
        platform::Files().Remove(temporary);
        return;
    }
    platform::Files().SyncFolder(folder_);
}

// The entry counts once either file takes it, since Open merges both files by seq. Only when both
// writes fail does this throw, and then neither next_seq_ nor entries_ changes. The returned
// reference lasts only until the next push_back into entries_.
const LedgerEntry& LedgerSession::Append(char kind, std::vector<std::string> fields) {
    LedgerEntry entry{next_seq_, kind, std::move(fields)};
    const std::string line = EncodeLedgerEntry(entry);
    int written = 0;
    for (const char* name : {kLedgerFile, kLedgerMirror}) {
        const std::string path = JoinPath(folder_, name);
        const bool fresh = !platform::Files().Exists(path);
        // A file that does not exist yet is started with the header.
        if (AppendDurably(folder_, path, fresh ? Header() + line : line)) ++written;
    }
    if (written == 0)
        throw std::runtime_error("Não foi possível gravar o livro de contagens em " +
                                 WithDelimiter(folder_));
    ++next_seq_;
    entries_.push_back(std::move(entry));
    return entries_.back();
}

}  // namespace qpc
