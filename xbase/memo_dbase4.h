// XBobjMemo4: the dBase IV memo file (.DBT). Adds to XBobjMemo the header's block size, the
// 8-byte block header in front of every memo and the free chain that reuses the blocks of
// rewritten memos.
//
//   file header   bytes 0-3 first block of the free chain (LE), bytes 8-15 the table's bare name,
//                 bytes 20-23 the block size (LE)
//   memo          0xFF 0xFF 0x08 0x00, contents length + 8 (LE32), the contents
//   free run      next free run (LE32), the run's block count (LE32); the chain ends with a link
//                 to the end of the file, from where the file grows
//
// Entry points: Write frees the memo's old run (FreeBlocks puts it at the head of the chain) and
// then takes the first run that is large enough (AllocateBlocks), splitting off the rest. Worked
// example, block size 512: a 3-block memo at block 1 rewritten with 200 bytes frees run 1 (3
// blocks), takes block 1 and leaves run 2 (2 blocks) at the head of the chain, which links on to
// the old head. A memo that still fits its own run therefore returns to the same first block.
// The chain is read from the file, so it is walked at most once per block of the file: a cycle
// is a bad memo file, not a hang.
#pragma once

#include "xbase/memo_file.h"

namespace kestrel {

class XBobjMemo4 : public XBobjMemo {
  public:
    // Opens the table's .dbt and reads its block size; a file shorter than one block gets its
    // header padded to a whole block (when writable).
    explicit XBobjMemo4(const TxbMemoOwner& owner);

  protected:
    void AllocateBlocks(uint32_t length) override;
    void FreeBlocks(uint32_t block) override;
    void WriteEndMark(uint8_t* after_contents) override;
    uint32_t ReadLength(uint32_t block) override;
    uint32_t EndMarkLength() const override { return 0; }

  private:
    // A run header: its next link and block count.
    void ReadRun(uint32_t block, uint32_t& next, uint32_t& count);
    void WriteRun(uint32_t block, uint32_t next, uint32_t count);
    void PadHeader();
};

}  // namespace kestrel
