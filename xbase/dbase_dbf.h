// XBO_dBaseDBF: a table file on top of XBO_DiskFile. Reads and checks the header and field
// descriptors at open, keeps the record buffers, reads records by number (Go), appends and
// rewrites records, writes the header with its date, count and change stamp, refreshes the record
// count from the file size so that other processes' appends show at once, and implements the lock
// protocols of xbase/lock_protocol.h with XBO_DiskFile's one nested lock range.
//
// Hooks for the layers and subsystems above: CipherRecord (the single place where records and the
// descriptor area are enciphered and deciphered), OpenMemoFile (the memo-file object),
// LockIndexFiles / UnlockIndexFiles / HasIndexFiles / RecordWritten (index files and filter
// bitmap). Threading: one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xbase/cipher.h"
#include "xbase/dbf_format.h"
#include "xbase/dbf_memo_link.h"
#include "xbase/disk_file.h"
#include "xbase/lock_protocol.h"

namespace kestrel {

struct DescriptorLayout;  // the descriptor layout of one family (dbase_dbf.cpp)

// One field descriptor as held in memory.
struct TxbFieldDesc {
    std::string name;  // up to the first NUL of the 11-byte name area
    char type = 'C';
    uint32_t length = 0;   // effective length (C: length byte + 256 * decimal byte)
    uint8_t decimals = 0;  // 0 for C
    uint8_t flags = 0;     // kField* flags of Visual FoxPro tables; 0 in the others
    uint32_t offset = 0;   // start within the record; the deletion flag is byte 0
    int number = 0;        // 1-based, descriptor order
};

enum class TxbTableState { Browse, Reindexing, Rekeying };

enum class TxbNotify {
    BeforeRead,
    AfterRead,
    BeforeWrite,
    AfterWrite,
    AfterFlush,
    AfterBlank,
    AfterOpen
};

// Go codes: record numbers stand where these are not used.
inline constexpr int32_t kGoCurrent = -5;
inline constexpr int32_t kGoLast = -4;
inline constexpr int32_t kGoFirst = -3;
inline constexpr int32_t kGoPrevious = -2;
inline constexpr int32_t kGoNext = -1;

class XBO_dBaseDBF : public XBO_DiskFile {
  public:
    // Opens the table (".DBF" added when the name has no extension) and reads its header.
    // password empty = none. Failures: the messages of the file and header checks.
    XBO_dBaseDBF(const std::string& name, bool shared, bool writable,
                 const std::string& password = "");
    ~XBO_dBaseDBF() override;

    // Writes a dirty header, frees the memo object and buffers, closes the file.
    void CloseFile() override;
    // Writes the buffers of the file, the memo file and the index files to the disk.
    void Flush() override;
    // Renames the table and the memo file that carries its name.
    void RenameTable(const std::string& new_name) override;

    // Appends the record buffer as a new record.
    virtual void Append();
    // A run of appends under one append lock: BeginAppendRun takes the lock (false when another
    // process holds it; nothing is waited for), every Append until EndAppendRun writes only its
    // record, and EndAppendRun writes the header once and releases the lock. Other processes see
    // the records through the file size at once and the header's count when the run ends.
    bool BeginAppendRun();
    void EndAppendRun();
    bool InAppendRun() const { return append_run_; }
    // The value of autoincrement field n for a new record: the descriptor's next value, which is
    // advanced by its step in the file. Only under the append lock (a run), so that two
    // appenders never take the same value.
    int32_t TakeAutoincrement(int n);
    // State notification; nothing at this level.
    virtual void Notify(TxbNotify event);
    // Positions on a record (kGo* codes or a record number).
    virtual void Go(int32_t code);
    // Table lock operations (false when refused).
    virtual bool LockAppend();
    virtual bool LockTable();
    virtual bool LockWholeTable();
    virtual void Unlock();
    virtual bool LockRecord();
    // Writes the record buffer back to record n (appends when n is not in the table).
    virtual void PutRecord(int32_t n);
    // Writes count records of the table, first..first+count-1, from data (record-length bytes
    // each, in the record buffer's form): what PutRecord does for each of them, with far fewer
    // system calls. A crash leaves each record whole, as it was or as written: the records go
    // to the file in writes of several neighbours each, cut as RecordsPerWrite says. A shared
    // table must be under its table lock (LockTable, LockWholeTable), as nobody else then reads
    // or writes these records between the writes. The handler's position and record buffer
    // stay as they were. Failures: the record numbers outside the table, the write errors.
    void PutRecords(int32_t first, int32_t count, const uint8_t* data);
    // Chooses the lock constants.
    virtual void SetLockProtocol(TxbLokProtocol protocol);
    // True when at least one index file is open (none without the index subsystem).
    virtual bool HasIndexFiles();

    // Re-reads the header and the file size when the table is shared (another process may have
    // appended); sets TableChanged when the count or the change stamp moved.
    void Refresh();
    // Writes the header now (or, while a whole-table lock is held, when it is released).
    void WriteHeader();

    // Queries.
    uint8_t Version() const { return header_[kHdrVersion]; }
    // The record count the header states (the file may hold fewer or more).
    uint32_t HeaderRecordCount() const { return GetLE32(header_ + kHdrRecordCount); }
    // The code-page mark (header byte 29).
    uint8_t LanguageDriver() const { return header_[kHdrLanguageDriver]; }
    // Sets the code-page mark, written with the header next time (a table whose text was
    // re-encoded into another code page).
    void SetLanguageDriver(uint8_t mark) { header_[kHdrLanguageDriver] = mark; }
    // Whether the table has the level 7 layout (68-byte header, 48-byte descriptors).
    bool IsLevel7() const { return level7_; }
    uint32_t HeaderLength() const { return header_length_; }
    uint32_t RecordLength() const { return record_length_; }
    int32_t RecordCount() const { return record_count_; }
    int32_t RecNo() const { return current_; }
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool Deleted() const { return record_[0] == static_cast<uint8_t>(kDeletedMark); }
    bool TableChanged() const { return table_changed_; }
    void ClearTableChanged() { table_changed_ = false; }
    bool HasMemo() const { return has_memo_; }
    bool IsEncrypted() const { return encrypted_; }
    uint8_t TableFlags() const { return table_flags_; }
    const std::string& BareName() const { return bare_name_; }
    const std::vector<TxbFieldDesc>& Fields() const { return fields_; }
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TxbLokProtocol LockProtocol() const { return protocol_; }
    bool WholeTableLocked() const { return whole_table_locked_; }
    TxbTableState State() const { return state_; }
    // The current record (record-length bytes, deletion flag first).
    uint8_t* RecordBuffer() { return record_.data(); }
    const uint8_t* RecordBuffer() const { return record_.data(); }
    const uint8_t* LastReadBuffer() const { return last_read_.data(); }
    bool RecordChanged() const { return record_changed_; }
    bool FieldChanged(int number) const;  // 0 = the deletion flag

    // Setters used by the cursor.
    void SetUseDeleted(bool visible) { use_deleted_ = visible; }
    bool UseDeleted() const { return use_deleted_; }
    void SetAutoFlush(bool on) { auto_flush_ = on; }
    void SetUserId(uint32_t id) { user_id_ = id; }
    void SetTableFlags(uint8_t flags) { table_flags_ = flags & kTableFlagsKept; }

    // The memo-file object, opened on first use; null when the table has no memo file or no memo
    // layout is available.
    XBobjMemoLink* MemoFile();
    // Closes and drops the memo-file object (for operations that rewrite the memo file as a
    // whole); the next MemoFile() opens it again.
    void ReleaseMemoFile();
    // For whole-table operations that cut the record area away themselves (Zap): no records, no
    // current record, and the header marked for writing.
    void ForgetRecords();
    // The table file's bytes before record 1 as a plain table would hold them: the header as
    // held, the descriptor area deciphered, the rest (terminator, the 0x30 area) as stored.
    std::vector<uint8_t> PlainHeaderArea();

  protected:
    // Enciphers (encipher true) or deciphers data in place with cipher; position is the data's
    // offset in the table file. The one place where records and the descriptor area pass through
    // the table cipher; plain tables never call it.
    virtual void CipherRecord(uint8_t* data, size_t n, const TxbTableCipher& cipher,
                              uint64_t position, bool encipher);
    // Creates the memo-file object for this table's layout; null when none is available.
    virtual std::unique_ptr<XBobjMemoLink> OpenMemoFile();
    // Index hooks around record writes; the index subsystem overrides them.
    virtual bool LockIndexFiles();
    virtual void UnlockIndexFiles();
    // After record n was written or appended: index keys and filter bitmap follow it.
    virtual void RecordWritten(int32_t n, bool appended);
    // Whether RecordWritten has anything to follow: PutRecords puts each record it wrote into
    // the buffer in turn for it only then, and spares a whole-table edit that work otherwise.
    virtual bool FollowsRecordWrites() const;

    // Reads record n into the record buffer (deciphered); false when the file holds no whole
    // record n.
    bool ReadRecord(int32_t n, uint8_t* into);
    // Writes the record buffer at record n; append adds the end-of-file byte.
    void WriteRecord(int32_t n, bool append);
    void MarkFieldChanged(int number);  // 0 = the deletion flag
    void MarkAllChanged();
    void ClearChanged();
    void SetEof(bool on) { eof_ = on; }
    void SetBof(bool on) { bof_ = on; }
    void SetState(TxbTableState state) { state_ = state; }
    const std::string& Password() const { return password_; }
    // The cipher of the current password (null: the table is plain).
    const std::shared_ptr<const TxbTableCipher>& Cipher() const { return cipher_; }
    // Takes the new password and its cipher (null for an empty password) for the table and its
    // memo file.
    void SetPasswordState(const std::string& password,
                          std::shared_ptr<const TxbTableCipher> cipher);
    // Writes the whole table into target (a new file): the header area and every record
    // deciphered with the current cipher and enciphered with to (null: plain), each record passed
    // deciphered to each_record first (which may change it: memo block numbers). The header
    // carries the encryption flag and key check of to.
    void WriteRekeyed(XBO_DiskFile& target, const TxbTableCipher* to,
                      const std::function<void(uint8_t* record, int32_t n)>& each_record);
    // After target was renamed onto this table: carries on with its handle, the new password and
    // its cipher.
    void AdoptRekeyed(XBO_DiskFile& target, const std::string& password,
                      std::shared_ptr<const TxbTableCipher> cipher);
    void ReadDescriptorArea(std::vector<uint8_t>& area);
    uint32_t DescriptorAreaOffset() const { return kHeaderSize; }

  private:
    void ReadHeader(const std::string& password);
    // Refuses a password whose key does not give the header's key check.
    void CheckKey();
    // A killed append leaves the header count behind the records in the file; an open for
    // writing brings it up to date, so that readers that trust the header see every record.
    void CatchUpHeaderCount();
    void ParseDescriptors(const std::vector<uint8_t>& area);
    void ParseLayout(const std::vector<uint8_t>& area, const DescriptorLayout& layout);
    int32_t CountFromSize(int64_t size);
    uint32_t ChangeStamp() const;
    bool TakeTableLevel(uint64_t offset, uint64_t length, bool whole_table);
    // RecordWritten for each of count records from data, as PutRecords wrote them.
    void RecordsWritten(int32_t first, int32_t count, const uint8_t* data);
    void WriteHeaderAfterRecord();
    void AppendInRun();
    void CloseTable();

    uint8_t header_[kHeaderSize] = {};
    uint32_t header_length_ = 0;
    uint32_t record_length_ = 0;
    uint32_t descriptor_area_length_ = 0;
    int32_t record_count_ = 0;
    int32_t current_ = 0;
    std::string bare_name_;
    std::vector<TxbFieldDesc> fields_;
    std::vector<uint8_t> record_;
    std::vector<uint8_t> last_read_;
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> enciphered_;  // the records of one PutRecords write, enciphered
    std::vector<uint8_t> changed_;
    bool eof_ = false;
    bool bof_ = true;
    bool header_dirty_ = false;
    bool record_changed_ = false;
    bool table_changed_ = false;
    bool whole_table_locked_ = false;
    bool use_deleted_ = true;
    bool auto_flush_ = false;
    bool has_memo_ = false;
    bool append_run_ = false;
    bool encrypted_ = false;
    bool level7_ = false;
    bool key_checked_ = false;  // the header's key check matched the password
    uint8_t table_flags_ = 0;
    uint32_t user_id_ = 0;
    uint32_t seen_stamp_ = 0;
    TxbLokProtocol protocol_ = TxbLokProtocol::Default;
    LockConstants locks_ = LockConstantsFor(TxbLokProtocol::Default);
    TxbTableState state_ = TxbTableState::Browse;
    std::string password_;
    std::shared_ptr<const TxbTableCipher> cipher_;
    std::unique_ptr<XBobjMemoLink> memo_;
};

// Where a crash can cut a positioned write short: the system copies a write into the file's
// cache one page at a time, and a process killed meanwhile stops between two pages; so does a
// write that fails with the disk full. Every cut falls on a multiple of this, the smallest page
// of the systems the engine runs on (larger pages and folios are multiples of it). A power
// failure is another matter: the disk then holds the pages the system had written back, in no
// order, and a record that spans two pages (or two sectors) may come back torn however it was
// written; nothing short of a journal protects it, and a write per record never did.
inline constexpr uint64_t kWriteCutUnit = 4096;

// How many of the count records from record first on one write may carry so that no cut point
// (kWriteCutUnit) lies inside any of its records but the first: at least 1 (for count >= 1),
// at most count. Inside the first record a cut can fall exactly as in a write of that record
// alone; everywhere else a cut falls between two records, each of them whole, as it was or as
// written. The count table, records of 31 bytes after a header of 129: record 128 takes bytes
// 4066..4096, so the cut point 4096 lies inside it; records 1..127 go in one write, and the
// next write starts with record 128 and ends with record 260, as record 261 (bytes 8189..8219)
// holds the cut point 8192.
int32_t RecordsPerWrite(uint32_t header_length, uint32_t record_length, int32_t first,
                        int32_t count);

// The bare name of a table file: without folder and extension, upper case.
std::string BareTableName(const std::string& file_name);
// The name with ".DBF" added when it has no extension.
std::string WithDefaultExtension(const std::string& file_name);

}  // namespace kestrel
