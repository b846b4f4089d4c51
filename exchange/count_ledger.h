// The count ledger: the durable record of every count table received in one dBase folder, of what
// was taken from it and of every export written from it. It is what makes each count reach each
// repository exactly once, however the unloads before it went: the exchange (count_book.h) asks it
// what a handheld still holds that was already taken, which exports are still owed, and appends
// each step before it takes it. Builds on platform::Files() (open, write at the end, sync, locks,
// rename). Plain C++; one LedgerSession per process at a time in a folder (the lock sees to that).
//
// Two files in the dBase folder hold the same lines: CONTAGENS.LDG and its mirror CONTAGENS.LD2.
// Every entry is appended to both before the step it guards is taken, and synced in the first
// (the one a crash is recovered from; the mirror is there for a damaged or deleted file, and what
// a power cut takes from it the first still holds), so nothing is lost that either file holds.
//
//   line 1      "QRVL-LEDGER 1" (kLedgerMagic, a blank, kLedgerVersion)
//   each entry  seq TAB kind TAB field TAB ... TAB "#" checksum LF
//
//   seq        decimal, 1, 2, 3 ... in the order the entries were written; the two files are
//              merged by it, an entry that is good in either file counts
//   checksum   16 lowercase hex digits, FNV-1a 64 of every byte of the line before its TAB "#"
//   field      text with "\\" "\t" "\n" "\r" and "\xHH" for the other control bytes escaped
//
//   kind  fields                                                     written
//   B     batch time user records skip order content taken          a count table was taken,
//         rejected formats table [tag]                               before its file is moved
//   P     batch                                                      the batch's table is ready
//                                                                    (prefix and rejected records
//                                                                    set aside): the handheld may
//                                                                    be emptied
//   C     batch                                                      the handheld holds the empty
//                                                                    count table (closes the batch
//                                                                    as a prefix of the next one)
//   S     batch format path                                          an export is about to write
//                                                                    path
//   X     batch format path records                                  that file is in place (the
//                                                                    rename and the folder synced)
//   F     batch format reason                                        an export failed; it stays
//                                                                    owed
//   D     batch                                                      every export done; the
//                                                                    batch's table is back as
//                                                                    CONTAGEM.DBF or removed
//   M     batch table                                                the batch's records moved to
//                                                                    table (after the rename)
//   R     batch time user records reason                             a count table was refused
//
//   batch    decimal batch number, one sequence per folder (refused tables take one too)
//   time     local time "YYYY-MM-DD HH:MM:SS"
//   records  the physical records of the received table; skip how many leading ones a handheld
//            sent again (an earlier batch it was never told was taken); order the 64-bit hash
//            chain (count_scan.cpp) of every record's bytes (deletion flag left out) in file
//            order, the handheld's identity for the next table; content the order-free sum of the per-record hashes of
//            the records taken, by which a table sorted later is still recognised; taken and
//            rejected the records exported and set aside
//   formats  the format keys owed at receipt, comma-separated ("TXT,CSV,DBF,SVQ")
//   table    the file in the dBase folder holding the batch's records until it is done
//   tag      the handheld's own name for the batch (a phone names each unload), by which a batch
//            sent again is known; absent or empty for a handheld that names none
//
// Unknown kinds are kept and passed over, so a later version may add entries. A torn last line (a
// crash while appending) is dropped silently; a damaged line elsewhere, a missing or foreign file
// is reported and the files are written anew from the entries still readable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace qpc {

inline constexpr const char* kLedgerFile = "CONTAGENS.LDG";
inline constexpr const char* kLedgerMirror = "CONTAGENS.LD2";
inline constexpr const char* kLedgerMagic = "QRVL-LEDGER";
inline constexpr int kLedgerVersion = 1;
// A ledger file larger than this is not read whole: years of unloads stay far below it.
inline constexpr std::uint64_t kMaxLedgerBytes = std::uint64_t{256} << 20;
// How long a process waits for another one's session in the same folder.
inline constexpr int kLedgerWaitMs = 60 * 1000;

// The format keys of the ledger, as in the settings file.
inline constexpr const char* kFormatSdf = "TXT";
inline constexpr const char* kFormatCsv = "CSV";
inline constexpr const char* kFormatDbf = "DBF";
inline constexpr const char* kFormatSave = "SVQ";
inline constexpr const char* kAllFormats[] = {kFormatSdf, kFormatCsv, kFormatDbf, kFormatSave};

struct LedgerEntry {
    std::uint64_t seq = 0;
    char kind = '?';
    std::vector<std::string> fields;
    bool operator==(const LedgerEntry&) const = default;
};

// One entry as a line (with its LF), and back; nullopt for a line that is not one (its checksum
// does not match, or it is cut short).
std::string EncodeLedgerEntry(const LedgerEntry& entry);
std::optional<LedgerEntry> DecodeLedgerEntry(std::string_view line);

// What reading a ledger file found.
struct LedgerFileState {
    bool present = false;
    bool foreign = false;      // there, but not a ledger of this or an earlier version
    int damaged_lines = 0;     // bad lines that were not the torn last one
    std::vector<LedgerEntry> entries;
};
LedgerFileState ParseLedgerFile(std::string_view bytes);

// The ledger of one folder, opened for one piece of work: the lock is held, both files are read and
// merged, and entries are appended durably until it is destroyed.
class LedgerSession {
  public:
    // Opens the ledger of folder, waiting up to wait_ms for another process's session. notes
    // receives what needed mending (a missing, damaged or foreign file, mended here). Throws
    // std::runtime_error when the folder cannot hold a ledger or the wait runs out.
    static std::unique_ptr<LedgerSession> Open(const std::string& folder,
                                               std::vector<std::string>* notes,
                                               int wait_ms = kLedgerWaitMs);
    ~LedgerSession();

    const std::vector<LedgerEntry>& Entries() const { return entries_; }
    // True when the ledger was started in this session (no file was there, or none was readable).
    bool Started() const { return started_; }

    // Appends an entry of kind with fields to both files and syncs them; the entry's seq is the
    // next one. Throws std::runtime_error when neither file could be written.
    const LedgerEntry& Append(char kind, std::vector<std::string> fields);

  private:
    LedgerSession() = default;
    void RewriteFile(const std::string& path);

    std::string folder_;
    std::unique_ptr<platform::File> lock_;
    std::vector<LedgerEntry> entries_;
    std::uint64_t next_seq_ = 1;
    bool started_ = false;
};

// FNV-1a 64, the ledger's hash for lines and records.
inline constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
inline std::uint64_t Fnv1a64(std::string_view bytes, std::uint64_t hash = kFnvOffset) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}
std::string Hex64(std::uint64_t value);
std::optional<std::uint64_t> ParseHex64(std::string_view text);

}  // namespace qpc
