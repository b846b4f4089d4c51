// Every byte-range lock the engine takes on its files, in one place: the lock protocols of the
// table handler, the whole-file lock, the memo-file lock and the share-mode sentinel.
//
// Why open-file-description locks (F_OFD_SETLK): the files are shared with other programs that
// lock byte ranges the way the protocols below describe, and a lock must conflict with every other
// open of the file, in other processes and in this one (two cursors on one table). Classic POSIX
// record locks do neither reliably: they belong to the process, never conflict with the same
// process's other opens, and are all dropped when any descriptor of the file is closed.
// Open-file-description locks belong to the open() that took them, conflict with every other
// open(), survive the closing of unrelated descriptors and vanish when their owner closes the file
// or dies. All locks are tried without waiting; where the engine must wait it retries
// (kLockRetryMs, kLockAttempts). Locks lie beyond any real data, so they never block plain reads.
//
// clang-format off
// | Lock                       | Default, FoxLock       | DB4Lock                | ClipLock       |
// |----------------------------|------------------------|------------------------|----------------|
// | append (1 byte)            | 0x7FFFFFFE             | 0xEFFFFFFF             | 1000000000     |
// | table (offset, length)     | 0x40000000, 0x3FFFFFFF | 0x40000000, 0xB0000000 | 1e9, 1e9       |
// | record n, 1 byte, no index | 0x40000000 + header length + (n - 1) * record length             |
// | record n, 1 byte, indexed  | 0x7FFFFFFE - n         | 0xEFFFFFFE - n         | 1000000000 + n |
// | whole file                 | 0, 0x7FFFFFFF for every protocol                                 |
// | memo file (on the memo)    | 0x7FFFFFFD, 1          | 0xEFFFFFFE, 2          | 1000000000, 1  |
// | share mode (sentinel)      | 1 << 40, 1: write lock = exclusive open, read lock = shared open |
// clang-format on
//
// (DB4Lock and ClipLock number records without regard to an index: their record byte is the
// "indexed" column always.) A handler holds at most one of the table locks at a time, with a
// nesting count; locks are taken only when the file is opened shared.
#pragma once

#include <cstdint>

namespace kestrel {

enum class TxbLokProtocol { Default = 0, DB4Lock = 1, ClipLock = 2, FoxLock = 3 };

inline constexpr uint64_t kWholeFileLockOffset = 0;
inline constexpr uint64_t kWholeFileLockLength = 0x7FFFFFFF;

// Default and FoxLock lock a table without index by the record's file position above this base.
inline constexpr uint64_t kPositionalRecordLockBase = 0x40000000;

inline constexpr int kLockRetryMs = 50;
inline constexpr int kLockWaitMs = 5000;
inline constexpr int kLockAttempts = kLockWaitMs / kLockRetryMs;

// The three constants a protocol sets.
struct LockConstants {
    uint64_t append_offset;  // one byte
    uint64_t table_offset;   // FileLockRange
    uint64_t table_length;
    uint64_t record_base;     // record n locks record_base - n (or + n for ClipLock)
    bool record_counts_up;    // ClipLock: base + n
    bool record_by_position;  // Default/FoxLock without an index: base + file position
};

inline LockConstants LockConstantsFor(TxbLokProtocol protocol) {
    switch (protocol) {
        case TxbLokProtocol::DB4Lock:
            return {0xEFFFFFFF, 0x40000000, 0xB0000000, 0xEFFFFFFE, false, false};
        case TxbLokProtocol::ClipLock:
            return {1000000000, 1000000000, 1000000000, 1000000000, true, false};
        case TxbLokProtocol::Default:
        case TxbLokProtocol::FoxLock:
        default:
            return {0x7FFFFFFE, 0x40000000, 0x3FFFFFFF, 0x7FFFFFFE, false, true};
    }
}

// The lock byte of record n (1-based).
inline uint64_t RecordLockOffset(const LockConstants& c, int32_t n, bool has_index,
                                 uint32_t header_length, uint32_t record_length) {
    if (c.record_by_position && !has_index) {
        return kPositionalRecordLockBase + header_length +
               uint64_t(uint32_t(n - 1)) * record_length;
    }
    return c.record_counts_up ? c.record_base + uint64_t(n) : c.record_base - uint64_t(n);
}

// The memo file's lock for each protocol.
struct MemoLockRange {
    uint64_t offset;
    uint64_t length;
};

inline MemoLockRange MemoLockFor(TxbLokProtocol protocol) {
    switch (protocol) {
        case TxbLokProtocol::DB4Lock:
            return {0xEFFFFFFE, 2};
        case TxbLokProtocol::ClipLock:
            return {1000000000, 1};
        default:
            return {0x7FFFFFFD, 1};
    }
}

}  // namespace kestrel
