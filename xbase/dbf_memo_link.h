// XBobjMemoLink: what the table handler needs from the memo file that sits beside a table with
// memo-type fields. The memo layouts (dBase III, dBase IV, FoxPro) derive from it; the table
// creates the right one on first use (XBO_dBaseDBF::OpenMemoFile) and owns it while open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xbase/disk_file.h"
#include "xbase/lock_protocol.h"

namespace kestrel {

class XBobjMemoLink : public XBO_DiskFile {
  public:
    // The contents of the memo that starts at block (block 0: empty, file untouched).
    virtual std::string ReadMemo(uint32_t block) = 0;
    // Stores contents as the memo that used to start at block (0 for a new one); returns the block
    // where it now starts, which the caller stores in the record.
    virtual uint32_t WriteMemo(std::string_view contents, uint32_t block) = 0;
    virtual void SetLockProtocol(TxbLokProtocol protocol) = 0;
    // Follows the table to its new name (without extension), keeping its own extension.
    virtual void RenameWithTable(const std::string& new_table_name) = 0;
};

}  // namespace kestrel
