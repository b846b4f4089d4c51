// XBobjFXMemo20: the FoxPro memo file (.FPT) of version 0xF5 tables and of version 0x30 tables.
// Adds to XBobjMemo big-endian headers, the block size from the file header and the 8-byte block
// header with the record type; space is reused as in dBase III (in place when the new contents
// fit, else at the next free block).
//
//   file header   bytes 0-3 next free block (BE32), bytes 6-7 the block size (BE16)
//   memo          record type (BE32, 1 = text, 0 = picture), contents length (BE32), contents
#pragma once

#include "xbase/memo_file.h"

namespace kestrel {

inline constexpr const char* kFoxMemoExtension = ".fpt";

class XBobjFXMemo20 : public XBobjMemo {
  public:
    // Opens the table's .fpt and reads its block size.
    explicit XBobjFXMemo20(const TxbMemoOwner& owner);

  protected:
    void AllocateBlocks(uint32_t length) override;
    void WriteEndMark(uint8_t* after_contents) override;
    uint32_t ReadLength(uint32_t block) override;
    uint32_t EndMarkLength() const override { return 0; }
};

}  // namespace kestrel
