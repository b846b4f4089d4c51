// Memo files: the files beside a table that hold the contents of its M, B and G fields. XBobjMemo
// is the dBase III layout (.DBT) and the behaviour common to all three layouts; XBobjMemo4
// (xbase/memo_dbase4.h) and XBobjFXMemo20 (xbase/memo_fox.h) derive from it. Built on
// XBO_DiskFile (opened with the table's sharing and writability) and the memo lock of
// xbase/lock_protocol.h; memo contents of an enciphered table pass through TxbTableCipher.
//
//   block n            starts at byte n * block size; block 0 holds the file header
//   a memo             whole consecutive blocks from its first block: a block header (none in
//                      dBase III, 8 bytes otherwise), the contents, dBase III's end mark 0x1A 0x1A
//   the file header    the first 512 bytes, laid out as xbase/memo_format.h describes
//
// A memo file is outside input: every block number, length and link read from it is checked
// against the file's size before it is used ("Memo record is bad in %s"), so a corrupt file gives
// an error, never a read or an allocation beyond the file.
//
// Threading: one thread at a time, like the table that owns it. Processes that share the table
// serialise their memo writes with the memo lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xbase/dbf_memo_link.h"
#include "xbase/memo_format.h"

namespace kestrel {

// What a memo file takes from its table.
struct TxbMemoOwner {
    std::string table_file_name;  // full name of the table file
    std::string bare_name;        // written into dBase memo headers
    uint8_t version = 0;          // the table's version byte chooses the layout
    uint8_t table_flags = 0;
    bool shared = false;
    bool writable = false;
};

// The memo file name beside a table: its extension in the letter case of the table's extension
// ("T.DBF" has "T.FPT", "t.dbf" has "t.fpt"), as other programs look for it.
std::string MemoFileNameFor(const std::string& table_file_name, std::string_view extension);

// Opens the memo file of the table's layout: "File %s could not be found" when it is missing.
// A version 0x30 table whose flags announce no memo file gets null when there is none.
std::unique_ptr<XBobjMemoLink> OpenMemoFor(const TxbMemoOwner& owner);

class XBobjMemo : public XBobjMemoLink {
  public:
    // The largest memo, in blocks.
    static constexpr uint32_t kMaxMemoBlocks = 65535;

    // Opens the table's dBase III memo file (table name with extension ".dbt").
    explicit XBobjMemo(const TxbMemoOwner& owner);

    uint32_t Length(uint32_t block) override;
    void Read(uint32_t block, uint8_t* buffer, uint32_t& count) override;
    uint32_t Write(const uint8_t* contents, uint32_t length, uint32_t block) override;
    std::string ReadMemo(uint32_t block) override;
    uint32_t WriteMemo(std::string_view contents, uint32_t block) override;
    uint32_t WriteNewMemo(std::string_view contents) override;
    void Empty() override;
    std::vector<uint8_t> EmptyImage(const std::string& bare_name) override;
    void SetCipher(std::shared_ptr<const TxbTableCipher> cipher) override;
    uint32_t Recipher(uint32_t block, std::shared_ptr<const TxbTableCipher> from,
                      std::shared_ptr<const TxbTableCipher> to) override;
    void EndRekeying(bool committed) override;
    void SetLockProtocol(TxbLokProtocol protocol) override;
    void RenameWithTable(const std::string& new_table_name) override;

    uint32_t BlockSize() const { return block_size_; }
    // The number of blocks the memo at block occupies (0 for block 0).
    uint32_t BlockCount(uint32_t block);

  protected:
    XBobjMemo(const TxbMemoOwner& owner, const char* extension, uint32_t block_header_length);

    // The layout's own steps, in this order.
    // Finds room for contents of length bytes: the memo being written starts at first_block_
    // (0: new) and has block_count_ blocks; sets first_block_ and block_count_ to the room
    // taken and fills block_header_.
    virtual void AllocateBlocks(uint32_t length);
    // Gives the blocks of the memo at block back for reuse (only the dBase IV layout does).
    virtual void FreeBlocks(uint32_t block);
    // Writes the end mark after the contents (dBase III: 0x1A 0x1A).
    virtual void WriteEndMark(uint8_t* after_contents);
    // The contents length from the memo's block header (dBase III: from its end mark).
    virtual uint32_t ReadLength(uint32_t block);

    // Where the contents start within a memo's first block, and the bytes that follow them.
    uint32_t ContentsOffset() const;
    virtual uint32_t EndMarkLength() const;
    // Blocks for a memo with contents of length bytes; "Range check error" above kMaxMemoBlocks.
    uint32_t BlocksFor(uint64_t length) const;
    uint64_t BlockOffset(uint32_t block) const { return uint64_t(block) * block_size_; }
    // Blocks the file header occupies (512 bytes at least).
    uint32_t HeaderBlocks() const;
    // The file's size in blocks, a partial last block counted whole.
    uint32_t FileBlocks();
    // Reads n bytes at block (n <= 32) into into, as the deferred link writes will leave them;
    // "Memo record is bad in %s" when the file does not hold them.
    void ReadAtBlock(uint32_t block, uint8_t* into, size_t n);
    // A write of a link (the header's, a free run's) that waits until the memo's contents are
    // written: a crash or a full disk in between then leaves at worst unused blocks, never a
    // link to blocks that hold nothing.
    void DeferWrite(uint64_t offset, const uint8_t* data, size_t n);
    // The header's link (bytes 0-3: next free block, or the head of dBase IV's free chain).
    uint32_t ReadHeaderLink();
    void WriteHeaderLink(uint32_t block);
    [[noreturn]] void Bad() const;
    void SetBlockSize(uint32_t size) { block_size_ = size; }

    // Big-endian headers (FoxPro).
    bool big_endian_ = false;
    uint32_t first_block_ = 0;
    uint32_t block_count_ = 0;
    uint32_t block_header_length_ = 0;
    uint8_t block_header_[32] = {};
    // Set by AllocateBlocks when the room comes from free space that a link on the disk still
    // leads to: the deferred link writes then go before the contents.
    bool links_first_ = false;
    std::shared_ptr<const TxbTableCipher> cipher_;

  private:
    // Writes the deferred link writes in the order they were made, except those that lie inside
    // [skip_from, skip_to) (the contents written last are the newer bytes there).
    void WriteDeferred(uint64_t skip_from, uint64_t skip_to);
    // Write after the lock is held and the old memo was measured.
    uint32_t Store(const uint8_t* contents, uint32_t length, uint32_t block, uint32_t old_blocks);
    // Reads length bytes of contents at block, deciphered.
    std::string ReadContents(uint32_t block, uint32_t length);
    void LockMemo();
    void WriteBareName();

    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> deferred_;
    std::vector<std::pair<uint32_t, uint32_t>> retired_;  // first block, block count
    uint32_t block_size_ = 512;
    uint8_t version_ = 0;
    MemoLockRange lock_ = MemoLockFor(TxbLokProtocol::Default);
};

}  // namespace kestrel
