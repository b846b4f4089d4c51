#include "xbase/memo_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "xbase/cipher.h"
#include "xbase/dbase_dbf.h"
#include "xbase/dbf_format.h"
#include "xbase/kestrel_errors.h"
#include "xbase/memo_dbase4.h"
#include "xbase/memo_format.h"
#include "xbase/memo_fox.h"

namespace kestrel {
namespace {

constexpr uint8_t kEndMark = 0x1A;
constexpr uint32_t kDbase3EndMarkLength = 2;
// A dBase III memo of an enciphered table starts with its contents length (its enciphered
// contents may hold the end-mark byte).
constexpr uint32_t kEncipheredLengthPrefix = 4;
// The dBase III end mark is searched for in steps of this many bytes.
constexpr size_t kScanChunk = 4096;

}  // namespace

std::string MemoFileNameFor(const std::string& table_file_name, std::string_view extension) {
    std::filesystem::path path(table_file_name);
    std::string table_extension = path.extension().string();
    bool lower = std::any_of(table_extension.begin(), table_extension.end(),
                             [](char c) { return c >= 'a' && c <= 'z'; });
    std::string memo_extension(extension);
    for (char& c : memo_extension) {
        c = lower ? platform::AsciiLower(c) : platform::AsciiUpper(c);
    }
    return path.replace_extension(memo_extension).string();
}

std::unique_ptr<XBobjMemoLink> OpenMemoFor(const TxbMemoOwner& owner) {
    switch (owner.version) {
        case kVersionDbase4Memo:
        case kVersionLevel7Memo:  // the same memo file as dBase IV's
            return std::make_unique<XBobjMemo4>(owner);
        case kVersionFoxMemo:
            return std::make_unique<XBobjFXMemo20>(owner);
        case kVersionVisualFox:
        case kVersionVisualFoxAutoinc:
        case kVersionVisualFoxVarchar: {
            // A memo-type field without the memo flag: other writers leave the flag clear even
            // when they write the memo file, so use it when it is there and read empty otherwise.
            std::string name =
                XBO_DiskFile::FullName(MemoFileNameFor(owner.table_file_name, kFoxMemoExtension));
            if (!(owner.table_flags & kFlagMemo) && !platform::Files().Exists(name)) return nullptr;
            return std::make_unique<XBobjFXMemo20>(owner);
        }
        default:
            return std::make_unique<XBobjMemo>(owner);
    }
}

XBobjMemo::XBobjMemo(const TxbMemoOwner& owner) : XBobjMemo(owner, ".dbt", 0) {
    block_size_ = kDbase3MemoBlockSize;
}

XBobjMemo::XBobjMemo(const TxbMemoOwner& owner, const char* extension, uint32_t block_header_length)
    : block_header_length_(block_header_length), version_(owner.version) {
    OpenFile(MemoFileNameFor(owner.table_file_name, extension), owner.shared, owner.writable);
}

void XBobjMemo::Bad() const {
    throw EKestrelError(fmt::format(msg::kMemoBad, FileName()));
}

uint32_t XBobjMemo::ContentsOffset() const {
    bool prefixed = block_header_length_ == 0 && cipher_;
    return block_header_length_ + (prefixed ? kEncipheredLengthPrefix : 0);
}

uint32_t XBobjMemo::EndMarkLength() const {
    return kDbase3EndMarkLength;
}

uint32_t XBobjMemo::BlocksFor(uint64_t length) const {
    uint64_t bytes = ContentsOffset() + length + EndMarkLength();
    uint64_t blocks = (bytes + block_size_ - 1) / block_size_;
    if (blocks > kMaxMemoBlocks) throw EKestrelError(msg::kRangeCheck);
    return static_cast<uint32_t>(blocks);
}

uint32_t XBobjMemo::HeaderBlocks() const {
    return (kMemoHeaderBytes + block_size_ - 1) / block_size_;
}

uint32_t XBobjMemo::FileBlocks() {
    uint64_t blocks = (uint64_t(FileSize()) + block_size_ - 1) / block_size_;
    if (blocks > UINT32_MAX) Bad();
    return static_cast<uint32_t>(blocks);
}

void XBobjMemo::ReadAtBlock(uint32_t block, uint8_t* into, size_t n) {
    const uint64_t at = BlockOffset(block);
    size_t got = ReadAt(at, into, n);
    for (const auto& [offset, bytes] : deferred_) {
        const uint64_t from = std::max(at, offset);
        const uint64_t to = std::min(at + n, offset + bytes.size());
        if (from >= to) continue;
        std::memcpy(into + (from - at), bytes.data() + (from - offset), to - from);
        got = std::max<size_t>(got, to - at);
    }
    if (got < n) Bad();
}

// A write that overlaps earlier ones absorbs them and takes the last place: the header link is
// set twice by a dBase IV rewrite (free, then allocate), and only its final value, written after
// the run headers it leads to, is a safe order.
void XBobjMemo::DeferWrite(uint64_t offset, const uint8_t* data, size_t n) {
    uint64_t from = offset;
    uint64_t to = offset + n;
    for (const auto& [at, bytes] : deferred_) {
        if (at < to && from < at + bytes.size()) {
            from = std::min(from, at);
            to = std::max<uint64_t>(to, at + bytes.size());
        }
    }
    std::vector<uint8_t> merged(to - from, 0);
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> kept;
    for (auto& [at, bytes] : deferred_) {
        if (at < to && from < at + bytes.size()) {
            std::memcpy(merged.data() + (at - from), bytes.data(), bytes.size());
        } else {
            kept.emplace_back(at, std::move(bytes));
        }
    }
    std::memcpy(merged.data() + (offset - from), data, n);
    kept.emplace_back(from, std::move(merged));
    deferred_.swap(kept);
}

void XBobjMemo::WriteDeferred(uint64_t skip_from, uint64_t skip_to) {
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;
    writes.swap(deferred_);
    for (const auto& [offset, bytes] : writes) {
        if (offset >= skip_from && offset + bytes.size() <= skip_to) continue;
        WriteAt(offset, bytes.data(), bytes.size());
    }
}

uint32_t XBobjMemo::ReadHeaderLink() {
    uint8_t link[kMemoNextFreeOffset + 4];
    ReadAtBlock(0, link, sizeof link);
    return GetMemoNextFree(link, big_endian_);
}

void XBobjMemo::WriteHeaderLink(uint32_t block) {
    uint8_t link[kMemoNextFreeOffset + 4];
    PutMemoNextFree(link, block, big_endian_);
    DeferWrite(kMemoNextFreeOffset, link + kMemoNextFreeOffset, 4);
}

// Counts up to the first end-mark byte. A memo that runs to the end of the file without one is
// bad: its length cannot be known.
uint32_t XBobjMemo::ReadLength(uint32_t block) {
    uint64_t start = BlockOffset(block);
    uint64_t size = static_cast<uint64_t>(FileSize());
    if (block < HeaderBlocks() || start >= size) Bad();
    if (cipher_) {
        uint8_t prefix[kEncipheredLengthPrefix];
        ReadAtBlock(block, prefix, sizeof prefix);
        uint32_t length = GetLE32(prefix);
        if (start + kEncipheredLengthPrefix + length > size) Bad();
        return length;
    }
    uint8_t chunk[kScanChunk];
    uint64_t counted = 0;
    for (uint64_t at = start; at < size;) {
        size_t got =
            ReadAt(at, chunk, static_cast<size_t>(std::min<uint64_t>(kScanChunk, size - at)));
        if (got == 0) break;
        const void* mark = std::memchr(chunk, kEndMark, got);
        if (mark) {
            counted += static_cast<const uint8_t*>(mark) - chunk;
            if (counted > UINT32_MAX) Bad();
            return static_cast<uint32_t>(counted);
        }
        counted += got;
        at += got;
    }
    Bad();
}

uint32_t XBobjMemo::Length(uint32_t block) {
    return block == 0 ? 0 : ReadLength(block);
}

uint32_t XBobjMemo::BlockCount(uint32_t block) {
    return block == 0 ? 0 : BlocksFor(ReadLength(block));
}

std::string XBobjMemo::ReadContents(uint32_t block, uint32_t length) {
    std::string contents(length, '\0');
    uint64_t at = BlockOffset(block) + ContentsOffset();
    if (ReadAt(at, contents.data(), length) < length) Bad();
    if (cipher_) {
        cipher_->Decipher(reinterpret_cast<uint8_t*>(contents.data()), length,
                          TxbTableCipher::Area::kMemoFile, BlockOffset(block));
    }
    return contents;
}

// The contents length has been checked against the file size before anything is allocated.
void XBobjMemo::Read(uint32_t block, uint8_t* buffer, uint32_t& count) {
    if (count == 0) return;
    if (block == 0) {
        count = 0;
        return;
    }
    uint32_t length = ReadLength(block);
    count = std::min(count, length);
    if (cipher_) {
        // The cipher works on whole contents only.
        std::string contents = ReadContents(block, length);
        std::memcpy(buffer, contents.data(), count);
        return;
    }
    if (ReadAt(BlockOffset(block) + ContentsOffset(), buffer, count) < count) Bad();
}

std::string XBobjMemo::ReadMemo(uint32_t block) {
    if (block == 0) return {};
    return ReadContents(block, ReadLength(block));
}

// Retries the memo lock with the common timing; a table opened not shared takes no system lock.
void XBobjMemo::LockMemo() {
    for (int attempt = 1;; ++attempt) {
        if (LockRange(lock_.offset, lock_.length)) return;
        if (attempt >= kLockAttempts)
            throw EKestrelError(fmt::format(msg::kCannotLock, FileName()));
        platform::CurrentClock().SleepMs(kLockRetryMs);
    }
}

namespace {
// Releases the memo lock on every path out of a write.
struct MemoUnlock {
    XBO_DiskFile& file;
    ~MemoUnlock() {
        try {
            file.UnlockRange();
        } catch (const EKestrelError&) {
            // The lock goes with the handle at the latest; the write's own outcome counts.
        }
    }
};
}  // namespace

uint32_t XBobjMemo::Write(const uint8_t* contents, uint32_t length, uint32_t block) {
    if (length == 0 && block == 0) return 0;
    LockMemo();
    MemoUnlock unlock{*this};
    return Store(contents, length, block, BlockCount(block));
}

uint32_t XBobjMemo::WriteMemo(std::string_view contents, uint32_t block) {
    if (contents.size() > UINT32_MAX) throw EKestrelError(msg::kRangeCheck);
    return Write(reinterpret_cast<const uint8_t*>(contents.data()),
                 static_cast<uint32_t>(contents.size()), block);
}

uint32_t XBobjMemo::WriteNewMemo(std::string_view contents) {
    if (contents.size() > UINT32_MAX) throw EKestrelError(msg::kRangeCheck);
    LockMemo();
    MemoUnlock unlock{*this};
    return Store(reinterpret_cast<const uint8_t*>(contents.data()),
                 static_cast<uint32_t>(contents.size()), 0, 0);
}

uint32_t XBobjMemo::Recipher(uint32_t block, std::shared_ptr<const TxbTableCipher> from,
                             std::shared_ptr<const TxbTableCipher> to) {
    cipher_ = std::move(from);
    if (block == 0) {
        cipher_ = std::move(to);
        return 0;
    }
    LockMemo();
    MemoUnlock unlock{*this};
    uint32_t length = ReadLength(block);
    std::string contents = ReadContents(block, length);
    retired_.emplace_back(block, BlocksFor(length));
    cipher_ = std::move(to);
    // Fresh blocks: the table that points at the old memo stays readable until it is replaced.
    return Store(reinterpret_cast<const uint8_t*>(contents.data()), length, 0, 0);
}

// The old memos keep their blocks (in the dBase IV layout too: they are not put on the free
// chain), now only zero bytes.
void XBobjMemo::EndRekeying(bool committed) {
    std::vector<std::pair<uint32_t, uint32_t>> retired;
    retired.swap(retired_);
    if (!committed) return;
    std::vector<uint8_t> zeros;
    for (const auto& [block, count] : retired) {
        zeros.assign(size_t(count) * block_size_, 0);
        WriteAt(BlockOffset(block), zeros.data(), zeros.size());
    }
    if (!retired.empty()) Flush();
}

// The contents go to the disk first, the links that make them reachable after them; the links
// are only computed (and held back) by AllocateBlocks. The exception is a run taken from the
// dBase IV free chain: its blocks are unlinked first, so that the contents never overwrite the
// run header of a run the chain on the disk still leads to.
uint32_t XBobjMemo::Store(const uint8_t* contents, uint32_t length, uint32_t block,
                          uint32_t old_blocks) {
    first_block_ = block;
    block_count_ = old_blocks;
    links_first_ = false;
    deferred_.clear();
    struct DropDeferred {
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& writes;
        ~DropDeferred() { writes.clear(); }
    } drop{deferred_};
    AllocateBlocks(length);
    std::vector<uint8_t> out(size_t(block_count_) * block_size_, 0);
    std::memcpy(out.data(), block_header_, block_header_length_);
    uint32_t at = ContentsOffset();
    if (at > block_header_length_) PutLE32(out.data() + block_header_length_, length);
    if (length > 0) std::memcpy(out.data() + at, contents, length);
    if (cipher_) {
        cipher_->Encipher(out.data() + at, length, TxbTableCipher::Area::kMemoFile,
                          BlockOffset(first_block_));
    }
    WriteEndMark(out.data() + at + length);
    const uint64_t from = BlockOffset(first_block_);
    if (links_first_) WriteDeferred(from, from + out.size());
    WriteAt(from, out.data(), out.size());
    WriteDeferred(from, from + out.size());
    return first_block_;
}

// dBase III and FoxPro: a memo that still fits its blocks stays; anything else goes to the next
// free block, and the blocks it leaves are never used again.
void XBobjMemo::AllocateBlocks(uint32_t length) {
    uint32_t needed = BlocksFor(length);
    if (first_block_ == 0 || needed > block_count_) {
        uint32_t next = ReadHeaderLink();
        // The next free block lies after the header; a link into the header is damage. A link
        // past the end of the file is what a write cut short leaves behind (an engine that wrote
        // the link before the text, or a disk that filled up): the file ends where its blocks
        // end, and the memo goes there.
        if (next < HeaderBlocks()) Bad();
        next = std::min(next, std::max(FileBlocks(), HeaderBlocks()));
        if (uint64_t(next) + needed > UINT32_MAX) throw EKestrelError(msg::kRangeCheck);
        first_block_ = next;
        WriteHeaderLink(next + needed);
    }
    block_count_ = needed;
}

void XBobjMemo::FreeBlocks(uint32_t) {}

void XBobjMemo::WriteEndMark(uint8_t* after_contents) {
    after_contents[0] = kEndMark;
    after_contents[1] = kEndMark;
}

// Zap: the header stays, the next memo starts right after it.
void XBobjMemo::Empty() {
    RequireFullAccess("Zap");
    std::vector<uint8_t> header = EmptyImage(BareTableName(FileName()));
    WriteAt(0, header.data(), header.size());
    Truncate(header.size());
}

std::vector<uint8_t> XBobjMemo::EmptyImage(const std::string& bare_name) {
    uint32_t keep = HeaderBlocks() * block_size_;
    std::vector<uint8_t> header(keep, 0);
    ReadAt(0, header.data(), std::min<size_t>(keep, kMemoHeaderBytes));
    PutMemoNextFree(header.data(), HeaderBlocks(), big_endian_);
    if (!big_endian_) PutMemoBareName(header.data(), bare_name);
    return header;
}

void XBobjMemo::SetCipher(std::shared_ptr<const TxbTableCipher> cipher) {
    cipher_ = std::move(cipher);
}

void XBobjMemo::SetLockProtocol(TxbLokProtocol protocol) {
    lock_ = MemoLockFor(protocol);
}

void XBobjMemo::WriteBareName() {
    uint8_t header[kMemoNameOffset + kMemoNameSize] = {};
    PutMemoBareName(header, BareTableName(FileName()));
    WriteAt(kMemoNameOffset, header + kMemoNameOffset, kMemoNameSize);
}

// dBase memo headers carry the table's bare name (its first 8 characters); FoxPro's do not.
void XBobjMemo::RenameWithTable(const std::string& new_table_name) {
    std::string extension = std::filesystem::path(FileName()).extension().string();
    RenameTable(new_table_name + extension);
    if (!big_endian_ && IsWritable()) WriteBareName();
}

}  // namespace kestrel
