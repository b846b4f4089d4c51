/*
 * Reads a table file whole for the giving side, and stores a received table by writing its chunks
 * into a temporary file that is published only when every write succeeded. ReadWholeTable reports
 * its wire result through *failure. IncomingTable is driven as Begin, then any number of Write
 * calls, then Commit or Discard.
 */
#include "hotsync/table_transfer.h"

#include "hotsync/hotsync_wire.h"

namespace qpc {

bool ReadWholeTable(const std::string& path, std::uint64_t max_bytes, std::string* bytes,
                    std::int32_t* failure) {
    platform::OpenError error = platform::OpenError::kNone;
    auto file = platform::Files().Open(platform::ResolveCaseInsensitive(path), false,
                                       platform::ShareMode::kShared, &error);
    *failure = wire::kResultMissing;
    // *failure already holds kResultMissing here, so this return and every later false return
    // report missing; only the size check below replaces it.
    if (!file) return false;
    const int64_t size = file->Size();
    if (size < 0) return false;
    // Checked before any byte is read: with max_bytes 1000, a 1001-byte file gives kResultRefused
    // and nothing is loaded.
    if (static_cast<uint64_t>(size) > max_bytes) {
        *failure = wire::kResultRefused;
        return false;
    }
    bytes->assign(static_cast<size_t>(size), '\0');
    if (file->ReadAt(0, bytes->data(), bytes->size()) != size) return false;
    file->Close();
    return true;
}

bool IncomingTable::Begin(const std::string& path) {
    open_ = file_.Create(path);
    size_ = 0;
    failed_ = false;
    return open_;
}

void IncomingTable::Write(std::string_view chunk) {
    // Each chunk is written at offset size_, so chunks land one after another; once a write fails,
    // later chunks are skipped.
    if (open_ && !failed_ && !file_.file().WriteAt(size_, chunk.data(), chunk.size()))
        failed_ = true;
    // size_ grows even after a failure or when Begin failed, so Size counts the bytes offered, not
    // the bytes stored.
    size_ += chunk.size();
}

bool IncomingTable::Commit() {
    // Publish is tried only when Begin succeeded and no write failed; Discard then runs in every
    // case to remove any temporary file left over.
    const bool stored = open_ && !failed_ && file_.Publish();
    open_ = false;
    Discard();
    return stored;
}

}  // namespace qpc
