/*
 * Specialises XBobjMemo for FoxPro memo files. The constructor reads the block size from the
 * big-endian file header. ReadLength checks and decodes the 8-byte block header in front of each
 * memo. AllocateBlocks fills that header after the base class has allocated the space, and no end
 * mark is written.
 */
#include "xbase/memo_fox.h"

#include "xbase/dbf_format.h"
#include "xbase/memo_format.h"

namespace kestrel {
namespace {

constexpr uint32_t kBlockHeaderLength = 8;
constexpr uint32_t kTypePicture = 0;
constexpr uint32_t kTypeText = 1;
constexpr size_t kLengthOffset = 4;

}  // namespace

XBobjFXMemo20::XBobjFXMemo20(const TxbMemoOwner& owner)
    : XBobjMemo(owner, kFoxMemoExtension, kBlockHeaderLength) {
    big_endian_ = true;
    uint8_t header[kFoxMemoBlockSizeOffset + 2];
    // The first 8 bytes hold the next free block and the block size, so a shorter file is refused.
    if (ReadAt(0, header, sizeof header) < sizeof header) Bad();
    uint16_t size = GetFoxMemoBlockSize(header);
    if (size == 0) Bad();
    SetBlockSize(size);
}

uint32_t XBobjFXMemo20::ReadLength(uint32_t block) {
    // Blocks below HeaderBlocks() belong to the file header and are refused.
    if (block < HeaderBlocks()) Bad();
    uint8_t header[kBlockHeaderLength];
    ReadAtBlock(block, header, sizeof header);
    uint32_t type = GetBE32(header);
    if (type != kTypeText && type != kTypePicture) Bad();
    uint32_t length = GetBE32(header + kLengthOffset);
    // The stated length must not run past the end of the file.
    if (BlockOffset(block) + kBlockHeaderLength + length > uint64_t(FileSize())) Bad();
    return length;
}

void XBobjFXMemo20::AllocateBlocks(uint32_t length) {
    XBobjMemo::AllocateBlocks(length);
    // Every memo written is typed as text, and its length is stored big-endian.
    PutBE32(block_header_, kTypeText);
    PutBE32(block_header_ + kLengthOffset, length);
}

void XBobjFXMemo20::WriteEndMark(uint8_t*) {}

}  // namespace kestrel
