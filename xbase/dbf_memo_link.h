// XBobjMemoLink: what the table handler needs from the memo file that sits beside a table with
// memo-type fields. The memo layouts (dBase III, dBase IV, FoxPro, xbase/memo_file.h) derive from
// it; the table creates the right one on first use (XBO_dBaseDBF::OpenMemoFile) and owns it while
// open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/disk_file.h"
#include "xbase/lock_protocol.h"

namespace kestrel {

class TxbTableCipher;

class XBobjMemoLink : public XBO_DiskFile {
  public:
    // Length in bytes of the contents of the memo that starts at block (block 0: 0).
    virtual uint32_t Length(uint32_t block) = 0;
    // Copies at most count bytes of the memo at block into buffer and sets count to the number
    // copied (block 0: count 0; count 0: nothing is read).
    virtual void Read(uint32_t block, uint8_t* buffer, uint32_t& count) = 0;
    // Stores length bytes as the memo that used to start at block (0 for a new one); returns the
    // block where it now starts, which the caller stores in the record.
    virtual uint32_t Write(const uint8_t* contents, uint32_t length, uint32_t block) = 0;
    // The same for whole contents.
    virtual std::string ReadMemo(uint32_t block) = 0;
    virtual uint32_t WriteMemo(std::string_view contents, uint32_t block) = 0;
    // Stores contents as a new memo in fresh blocks, an empty one too: a copied record keeps an
    // empty memo distinct from none, as other readers tell them apart. Returns its first block.
    virtual uint32_t WriteNewMemo(std::string_view contents) = 0;
    virtual void SetLockProtocol(TxbLokProtocol protocol) = 0;
    // Follows the table to its new name (without extension), keeping its own extension.
    virtual void RenameWithTable(const std::string& new_table_name) = 0;
    // Empties the memo file for Zap: no memo is left, the next one starts after the header.
    virtual void Empty() = 0;
    // The bytes of this memo file emptied, for a new memo file of the same layout and block size
    // (copies of the table): the header block(s) with the next free block right after them and,
    // in the dBase layouts, bare_name as the table's name.
    virtual std::vector<uint8_t> EmptyImage(const std::string& bare_name) = 0;
    // The table's cipher for memo contents (null: the table is plain).
    virtual void SetCipher(std::shared_ptr<const TxbTableCipher> cipher) = 0;
    // Re-keying: reads the memo at block deciphered with from and stores it, enciphered with to
    // (either null: plain), as a new memo in fresh blocks; the old memo is left as it is. to
    // becomes the memo file's cipher. Returns the block where the new memo starts.
    virtual uint32_t Recipher(uint32_t block, std::shared_ptr<const TxbTableCipher> from,
                              std::shared_ptr<const TxbTableCipher> to) = 0;
    // Ends a re-keying: once the re-keyed table is in place (committed), the memos Recipher
    // replaced are overwritten with zero bytes and the file is flushed, so that no text stays
    // readable under the old key (or in the clear); otherwise they are only forgotten.
    virtual void EndRekeying(bool committed) = 0;
};

}  // namespace kestrel
