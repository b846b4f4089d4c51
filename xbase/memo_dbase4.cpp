#include "xbase/memo_dbase4.h"

#include <algorithm>
#include <vector>

#include "xbase/dbf_format.h"
#include "xbase/kestrel_errors.h"
#include "xbase/memo_format.h"

namespace kestrel {
namespace {

// The smallest block that holds a block header or a run header; the largest the engine accepts
// (real files use 512 to 32768).
constexpr uint32_t kMinBlockSize = 8;
constexpr uint32_t kMaxBlockSize = 65536;
constexpr uint32_t kBlockHeaderLength = 8;
constexpr uint8_t kMemoMark = 0xFF;
constexpr uint8_t kBlockHeaderMark[4] = {0xFF, 0xFF, 0x08, 0x00};
constexpr size_t kLengthOffset = 4;
constexpr size_t kRunHeaderSize = 8;
constexpr size_t kRunCountOffset = 4;

}  // namespace

XBobjMemo4::XBobjMemo4(const TxbMemoOwner& owner) : XBobjMemo(owner, ".dbt", kBlockHeaderLength) {
    uint8_t header[kDbase4MemoHeaderSize] = {};
    if (ReadAt(0, header, sizeof header) < kDbase4MemoBlockSizeOffset + 4) Bad();
    uint32_t size = GetDbase4MemoBlockSize(header);
    if (size < kMinBlockSize || size > kMaxBlockSize) Bad();
    SetBlockSize(size);
    if (IsWritable() && FileSize() < int64_t(BlockSize())) PadHeader();
}

void XBobjMemo4::PadHeader() {
    std::vector<uint8_t> header(BlockSize(), 0);
    ReadAt(0, header.data(), std::min<size_t>(header.size(), kDbase4MemoHeaderSize));
    WriteAt(0, header.data(), header.size());
}

uint32_t XBobjMemo4::ReadLength(uint32_t block) {
    if (block < HeaderBlocks()) Bad();
    uint8_t header[kBlockHeaderLength];
    ReadAtBlock(block, header, sizeof header);
    if (header[0] != kMemoMark || header[1] != kMemoMark) Bad();
    uint32_t stored = GetLE32(header + kLengthOffset);
    if (stored < kBlockHeaderLength) Bad();
    uint32_t length = stored - kBlockHeaderLength;
    if (BlockOffset(block) + kBlockHeaderLength + length > uint64_t(FileSize())) Bad();
    return length;
}

void XBobjMemo4::ReadRun(uint32_t block, uint32_t& next, uint32_t& count) {
    uint8_t run[kRunHeaderSize];
    ReadAtBlock(block, run, sizeof run);
    next = GetLE32(run);
    count = GetLE32(run + kRunCountOffset);
}

void XBobjMemo4::WriteRun(uint32_t block, uint32_t next, uint32_t count) {
    uint8_t run[kRunHeaderSize];
    PutLE32(run, next);
    PutLE32(run + kRunCountOffset, count);
    DeferWrite(BlockOffset(block), run, sizeof run);
}

// The freed run goes to the head of the chain; its contents are left as they are.
void XBobjMemo4::FreeBlocks(uint32_t block) {
    uint32_t length = ReadLength(block);  // checks the block header and the file size
    uint32_t count = BlocksFor(length);
    uint32_t head = ReadHeaderLink();
    WriteRun(block, head, count);
    uint8_t link[kRunHeaderSize] = {};
    PutLE32(link, block);
    DeferWrite(0, link, sizeof link);
}

void XBobjMemo4::AllocateBlocks(uint32_t length) {
    uint32_t needed = BlocksFor(length);
    const uint32_t old_first = first_block_;
    if (first_block_ != 0) FreeBlocks(first_block_);
    uint32_t file_blocks = FileBlocks();
    if (file_blocks < HeaderBlocks()) {
        PadHeader();
        file_blocks = FileBlocks();
    }
    uint32_t previous = 0;  // the header holds the first link
    uint32_t current = ReadHeaderLink();
    uint32_t first = 0;
    uint32_t link = 0;
    for (uint32_t steps = 0; current < file_blocks; ++steps) {
        if (steps >= file_blocks || current < HeaderBlocks()) Bad();
        uint32_t next = 0;
        uint32_t count = 0;
        ReadRun(current, next, count);
        if (count > file_blocks - current) Bad();
        if (count < needed) {
            previous = current;
            current = next;
            continue;
        }
        first = current;
        if (count > needed) {
            link = current + needed;
            WriteRun(link, next, count - needed);
        } else {
            link = next;
        }
        break;
    }
    if (first == 0) {
        // The chain led to the end of the file: the memo goes there.
        if (uint64_t(file_blocks) + needed > UINT32_MAX) throw EKestrelError(msg::kRangeCheck);
        first = file_blocks;
        link = file_blocks + needed;
    }
    uint8_t bytes[4];
    PutLE32(bytes, link);
    DeferWrite(BlockOffset(previous), bytes, sizeof bytes);
    // The memo's own freed run is not on the chain on the disk (its free is deferred too), so
    // its contents may go first; any other run is.
    links_first_ = first < file_blocks && first != old_first;
    first_block_ = first;
    block_count_ = needed;
    std::copy(std::begin(kBlockHeaderMark), std::end(kBlockHeaderMark), block_header_);
    PutLE32(block_header_ + kLengthOffset, length + kBlockHeaderLength);
}

void XBobjMemo4::WriteEndMark(uint8_t*) {}

}  // namespace kestrel
