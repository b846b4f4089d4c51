// TKestrelDataSet: the record cursor through which the application reads and writes one table.
// It is configured by a folder or alias (DatabaseName) and a file name (TableName), opened and
// closed as a whole, moved record by record, and gives typed access to the fields of its current
// row (TKestrelField). While open it owns one table handler (DBFObject), whose navigation skips
// deleted and filtered-out records, whose record locks guard editing and whose record buffer is
// the current row. The whole-table operations CopyFile, SortFile and Zap run through it.
//
// The engine's top layer: it builds on the handler of the table core, on expressions (expr/)
// for filters and on the whole-table operations of sort/.
//
// The cursor's own checks raise EDatabaseError; the handler's failures (EKestrelError) pass
// through unchanged. A cursor is used from one thread; several cursors, in this or other
// processes, may share a table through the handler's locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/cursor/dataset_field.h"
#include "xbase/lock_protocol.h"

namespace kestrel {

class DBFObject;
class XBO_DiskFile;
class TxbCursorTable;
class TxbExpUserLink;
class TxbExpHandler;

enum class TxbDataSetState { kInactive, kBrowse, kEdit, kInsert };
enum class TxbBusyState { kNone, kCopying, kIndexing };

struct TxbFilterOptions {
    bool case_insensitive = false;
    bool no_partial_compare = false;
};

struct TxbLocateOptions {
    bool case_insensitive = false;
    bool partial_key = false;
};

class TKestrelDataSet {
  public:
    using Event = std::function<void(TKestrelDataSet&)>;
    using FilterRecordEvent = std::function<void(TKestrelDataSet&, bool& accept)>;
    // (-1, phase, total) at the start of a long operation, (phase, position, 0) per step,
    // (0, 0, 0) at the end.
    using StatusEvent = std::function<void(int, int, int)>;

    TKestrelDataSet();
    // Closes an open cursor, discarding pending changes.
    ~TKestrelDataSet();
    TKestrelDataSet(const TKestrelDataSet&) = delete;
    TKestrelDataSet& operator=(const TKestrelDataSet&) = delete;

    // Properties. Those marked (open) also take effect on an open cursor; DatabaseName,
    // TableName and EncryptionKey may only be set while closed ("Cannot perform this operation
    // on an open dataset"); the rest take effect at the next open.
    const std::string& DatabaseName() const { return database_name_; }
    void SetDatabaseName(const std::string& name);
    // ".DBF" is added at open when the name has no extension, and stays.
    const std::string& TableName() const { return table_name_; }
    void SetTableName(const std::string& name);
    bool Active() const { return table_ != nullptr; }
    void SetActive(bool active) { active ? Open() : Close(); }
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool on) { exclusive_ = on; }
    bool ReadOnly() const { return read_only_; }
    void SetReadOnly(bool on) { read_only_ = on; }
    bool UseDeleted() const { return use_deleted_; }
    void SetUseDeleted(bool on);  // (open)
    bool AutoFlush() const { return auto_flush_; }
    void SetAutoFlush(bool on);  // (open)
    TxbLokProtocol LockProtocol() const { return lock_protocol_; }
    void SetLockProtocol(TxbLokProtocol protocol);  // (open)
    uint32_t UserID() const { return user_id_; }
    void SetUserID(uint32_t id);  // (open)
    bool TranslateASCII() const { return translate_ascii_; }
    void SetTranslateASCII(bool on) { translate_ascii_ = on; }
    TxbIntFields LargeIntegerAs() const { return large_integer_as_; }
    void SetLargeIntegerAs(TxbIntFields as) { large_integer_as_ = as; }
    bool ExactCount() const { return exact_count_; }
    void SetExactCount(bool on) { exact_count_ = on; }
    const std::string& EncryptionKey() const { return encryption_key_; }
    void SetEncryptionKey(const std::string& key);
    const std::string& Filter() const { return filter_; }
    void SetFilter(const std::string& expression);  // (open): recompiled when filtered
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool on);  // (open)
    const TxbFilterOptions& FilterOptions() const { return filter_options_; }
    void SetFilterOptions(const TxbFilterOptions& options);  // (open)
    const std::vector<std::string>& IndexFiles() const { return index_files_; }
    void SetIndexFiles(const std::vector<std::string>& files);  // (open): re-opens the list
    const std::string& IndexName() const { return index_name_; }
    void SetIndexName(const std::string& name) { index_name_ = name; }
    static std::string About();

    // Events.
    StatusEvent OnStatus;
    FilterRecordEvent OnFilterRecord;
    Event BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
        AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete,
        BeforeScroll, AfterScroll;

    // Opening and closing.
    void Open();
    void Close();
    TxbDataSetState State() const { return state_; }
    TxbBusyState Busy() const { return busy_; }

    // Navigation.
    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const { return Active() && eof_ && bof_; }
    // The current row's record number (0 for a row being inserted or an empty table).
    int32_t RecNo() const;
    // Leaves edit or insert mode, then goes to record n directly (even a deleted one).
    void SetRecNo(int32_t n);
    // The records in the file, or with ExactCount the records navigation shows.
    int32_t RecordCount();

    // Fields of the current row, in descriptor order (fields of unknown types left out).
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TKestrelField& Fields(int index) { return fields_.at(static_cast<size_t>(index)); }
    // "Field '%s' not found" for an unknown name (compared without regard to case).
    TKestrelField& FieldByName(std::string_view name);
    TKestrelField* FindField(std::string_view name);

    // Editing.
    void Insert();
    void Append();
    // Locks the current record once: "Record is locked by another user" when refused.
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void Recall();
    // Whether a field was written since Edit, Insert or Append.
    bool Modified() const { return modified_; }

    // Bookmarks: the record number right-aligned in 10 characters.
    std::string GetBookmark() const;
    void GotoBookmark(const std::string& bookmark);
    bool BookmarkValid(const std::string& bookmark);

    // Whole-table operations; each ends on the first record.
    void CopyFile(const std::string& target, const std::string& password);
    // A copy in the order of key_expression (SortTable): ascending when order is 2.
    void SortFile(const std::string& target, const std::string& password, int order,
                  const std::string& key_expression);
    void Zap();
    // The first record (natural order) whose fields, named separated by ";", show the values.
    // Found: the cursor stands on it; not found: it stays where it was.
    bool Locate(const std::string& fields, const std::vector<std::string>& values,
                const TxbLocateOptions& options = {});
    // The value of result_field in the first record that matches (no options); null when none.
    // The cursor always stays where it was.
    TxbFieldValue Lookup(const std::string& fields, const std::vector<std::string>& values,
                         const std::string& result_field);

    // The open table handler (field descriptors by number: FieldName, FieldType, FieldLength,
    // FieldDecimals); "Cannot perform this operation on a closed dataset" when closed.
    DBFObject& Handler();
    // The full path the cursor opens or has open.
    std::string TablePath() const;

  private:
    friend class TKestrelField;
    friend class TxbCursorTable;

    // Fails unless open and not busy.
    void CheckActive() const;
    void CheckInactive() const;
    void CheckWritable() const;
    // Leaves edit or insert mode: posts when a field was written, else cancels.
    void CheckBrowseMode();
    void RequireEditMode() const;
    void Fire(const Event& event) {
        if (event) event(*this);
    }
    // Moves the handler with skipping and sets the cursor's Eof and Bof from where it ended.
    void Fetch(int32_t code);
    void Scroll(int32_t code);
    void GoDirect(int32_t n);
    void BuildFields();
    void InstallFilter();
    void RemoveFilter();
    bool RecordAccepted();
    void OpenIndexFiles(bool refuse_repeats);
    void ReleaseEditLock();
    void ResyncAfterMark();
    void AfterWholeTable();
    template <typename Work>
    void RunBusy(Work&& work);

    std::string database_name_;
    std::string table_name_;
    bool exclusive_ = false;
    bool read_only_ = false;
    bool use_deleted_ = false;
    bool auto_flush_ = false;
    TxbLokProtocol lock_protocol_ = TxbLokProtocol::Default;
    uint32_t user_id_ = 0;
    bool translate_ascii_ = true;
    TxbIntFields large_integer_as_ = TxbIntFields::asInteger;
    bool exact_count_ = false;
    std::string encryption_key_;
    std::string filter_;
    bool filtered_ = false;
    TxbFilterOptions filter_options_;
    std::vector<std::string> index_files_;
    std::string index_name_;

    std::unique_ptr<TxbCursorTable> table_;
    // The compiled filter expression and the link to the table it reads; both die before it.
    std::unique_ptr<TxbExpUserLink> filter_link_;
    std::unique_ptr<TxbExpHandler> filter_expression_;
    std::vector<TKestrelField> fields_;
    std::vector<std::unique_ptr<XBO_DiskFile>> open_index_files_;
    TxbDataSetState state_ = TxbDataSetState::kInactive;
    TxbBusyState busy_ = TxbBusyState::kNone;
    bool eof_ = true;
    bool bof_ = true;
    bool modified_ = false;
    bool edit_locked_ = false;
    int32_t insert_return_ = 0;  // the record the cursor stood on before Insert or Append
};

}  // namespace kestrel
