/*
 * Implements the record cursor over one table. Settings are kept on the cursor and some are also
 * passed to the open handler. Open creates the handler, builds the field list, installs the
 * filter, holds the listed index files and moves to the first record. Moves go through Scroll and
 * Fetch, which move the handler and set the cursor's own Eof and Bof flags from where it stopped.
 * Most operations call CheckBrowseMode first, so a pending edit is posted or cancelled before the
 * cursor moves. Editing switches state_ between browse, edit and insert, and Post either writes
 * the record buffer back or appends it.
 */
#include "xbase/cursor/dataset.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/scope_exit.h"
#include "xbase/cursor/cursor_messages.h"
#include "xbase/cursor/dataset_alias.h"
#include "xbase/cursor/dataset_table.h"
#include "xbase/expr/exp_handler.h"
#include "xbase/expr/exp_link.h"
#include "xbase/kestrel_errors.h"
#include "xbase/sort/bulk_ops.h"
#include "xbase/sort/sort_file.h"

namespace kestrel {
namespace {

// Added by OpenIndexFiles to index names that have no extension, so "CUST" becomes "CUST.ndx".
constexpr const char* kIndexExtension = ".ndx";
// GetBookmark pads with leading blanks to this width, so record 42 becomes eight blanks then "42".
// ParseBookmark skips those blanks again.
constexpr int kBookmarkWidth = 10;

// Only the last path component counts, so "DATA.DBF" has an extension and "DATA" has none.
bool HasExtension(const std::string& name) {
    return std::filesystem::path(name).has_extension();
}

// Either separator counts. A name with any folder part is used as given and is not placed in the
// table's folder.
bool HasFolder(const std::string& name) {
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

// A bookmark's record number; false when the text is not a whole number.
bool ParseBookmark(const std::string& text, int32_t& n) {
    // Leading blanks are skipped so a padded bookmark parses. Empty or all-blank text is refused.
    const char* begin = text.c_str();
    while (*begin == ' ') ++begin;
    if (*begin == '\0') return false;
    char* end = nullptr;
    // strtol stops at the first character that is not part of the number. Only trailing blanks may
    // follow it, so "42x" is refused and " 42 " gives 42.
    long value = std::strtol(begin, &end, 10);
    while (*end == ' ') ++end;
    // long may be wider than int32_t, so values outside that range are refused here rather than
    // narrowed.
    if (*end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
    n = static_cast<int32_t>(value);
    return true;
}

}  // namespace

TKestrelDataSet::TKestrelDataSet() = default;

TKestrelDataSet::~TKestrelDataSet() {
    // A closed cursor has nothing to release. On an open one, pending changes are dropped without
    // Post and the filter objects are freed before the handler closes.
    if (!table_) return;
    try {
        state_ = TxbDataSetState::kBrowse;  // pending changes are discarded
        edit_locked_ = false;
        filter_expression_.reset();
        filter_link_.reset();
        table_->CloseFile();
    } catch (const EKestrelError&) {
        // A destructor cannot report; Close() is the place to see such errors.
    }
}

// ---- properties ------------------------------------------------------------------------------

void TKestrelDataSet::SetDatabaseName(const std::string& name) {
    CheckInactive();
    // An unchanged name returns early, so the alias list is not asked again.
    if (name == database_name_) return;
    std::string value = name;
    // Any name other than the default-directory name loses one trailing separator ("data/" becomes
    // "data") and is passed to AddFolder. An empty name is stored without being registered.
    if (!platform::SameNameIgnoringCase(value, kDefaultDirectory)) {
        if (!value.empty() && (value.back() == '/' || value.back() == '\\')) value.pop_back();
        if (!value.empty()) TxbAliasList::Instance().AddFolder(value);
    }
    database_name_ = value;
}

void TKestrelDataSet::SetTableName(const std::string& name) {
    CheckInactive();
    table_name_ = name;
}

void TKestrelDataSet::SetEncryptionKey(const std::string& key) {
    CheckInactive();
    encryption_key_ = key;
}

void TKestrelDataSet::SetUseDeleted(bool on) {
    // The value is stored for the next Open and, when the cursor is open, also forwarded so it
    // takes effect at once. The three setters below work the same way.
    use_deleted_ = on;
    if (table_) table_->SetUseDeleted(on);
}

void TKestrelDataSet::SetAutoFlush(bool on) {
    auto_flush_ = on;
    if (table_) table_->SetAutoFlush(on);
}

void TKestrelDataSet::SetLockProtocol(TxbLokProtocol protocol) {
    lock_protocol_ = protocol;
    if (table_) table_->SetLockProtocol(protocol);
}

void TKestrelDataSet::SetUserID(uint32_t id) {
    user_id_ = id;
    if (table_) table_->SetUserId(id);
}

void TKestrelDataSet::SetFilter(const std::string& expression) {
    // The text is always stored. It is recompiled only when the cursor is open and filtered; any
    // pending edit is then posted or cancelled, because the cursor returns to the first record.
    filter_ = expression;
    if (table_ && filtered_) {
        CheckBrowseMode();
        InstallFilter();
        First();
    }
}

void TKestrelDataSet::SetFiltered(bool on) {
    // Setting the current value returns early, so the cursor is not moved back to the first
    // record.
    if (on == filtered_) return;
    filtered_ = on;
    if (!table_) return;
    CheckBrowseMode();
    if (on) {
        InstallFilter();
    } else {
        RemoveFilter();
    }
    First();
}

void TKestrelDataSet::SetFilterOptions(const TxbFilterOptions& options) {
    filter_options_ = options;
    if (table_ && filtered_) {
        CheckBrowseMode();
        InstallFilter();
        First();
    }
}

void TKestrelDataSet::SetIndexFiles(const std::vector<std::string>& files) {
    // On an open cursor the held files are released and the list is opened again with
    // refuse_repeats set. A name listed twice then fails, while Open silently skips repeats.
    index_files_ = files;
    if (!table_) return;
    open_index_files_.clear();
    OpenIndexFiles(true);
}

std::string TKestrelDataSet::About() {
    return "kestrel xBase table engine 1.0";
}

std::string TKestrelDataSet::TablePath() const {
    // The folder and the table name are joined as they are; no separator is added here.
    return ResolveDatabaseFolder(database_name_, TxbAliasList::Instance()) + table_name_;
}

// ---- checks ----------------------------------------------------------------------------------

void TKestrelDataSet::CheckActive() const {
    // The busy checks come before the closed check. During CopyFile or SortFile, any call that
    // checks activity fails with the busy message, even on an open cursor.
    if (busy_ == TxbBusyState::kCopying) throw EDatabaseError(msg::kBusyCopying);
    if (busy_ == TxbBusyState::kIndexing) throw EDatabaseError(msg::kBusyIndexing);
    if (!table_) throw EDatabaseError(msg::kClosedDataset);
}

void TKestrelDataSet::CheckInactive() const {
    if (table_) throw EDatabaseError(msg::kOpenDataset);
}

void TKestrelDataSet::CheckWritable() const {
    if (read_only_) throw EDatabaseError(msg::kReadOnlyDataset);
}

void TKestrelDataSet::RequireEditMode() const {
    CheckActive();
    if (state_ != TxbDataSetState::kEdit && state_ != TxbDataSetState::kInsert) {
        throw EDatabaseError(msg::kNotEditing);
    }
}

void TKestrelDataSet::CheckBrowseMode() {
    CheckActive();
    // In browse mode this only checks that the cursor is open. For example, Next during an
    // unmodified edit cancels it and releases the record lock.
    if (state_ != TxbDataSetState::kEdit && state_ != TxbDataSetState::kInsert) return;
    if (modified_) {
        Post();
    } else {
        Cancel();
    }
}

DBFObject& TKestrelDataSet::Handler() {
    CheckActive();
    return *table_;
}

// ---- open and close --------------------------------------------------------------------------

void TKestrelDataSet::Open() {
    // Opening an open cursor does nothing and fires no events.
    if (table_) return;
    if (table_name_.empty()) throw EDatabaseError(msg::kTableNameMissing);
    Fire(BeforeOpen);
    // The extension is added to the stored name, so TableName shows it after Open.
    if (!HasExtension(table_name_)) table_name_ += ".DBF";
    // The error message reports this normalized path, not the case-resolved one.
    const std::string path = std::filesystem::absolute(TablePath()).lexically_normal().string();
    const std::string found = platform::ResolveCaseInsensitive(path);
    if (!platform::Files().Exists(found)) {
        throw EDatabaseError(fmt::format(msg::kCannotFindFile, path));
    }
    // The table is shared unless exclusive_ is set, and writable unless read_only_ is set. Index
    // files are opened with the same two flags.
    auto table = std::make_unique<TxbCursorTable>(found, !exclusive_, !read_only_, encryption_key_);
    table->SetAutoFlush(auto_flush_);
    table->SetUseDeleted(use_deleted_);
    table->SetLockProtocol(lock_protocol_);
    table->SetUserId(user_id_);
    table->SetReadAhead(false);
    // OnStatus is read on each call, so it may be set or changed after Open.
    table->SetOnStatus([this](int a, int b, int c) {
        if (OnStatus) OnStatus(a, b, c);
    });
    // table_ and the browse state must be set before the steps below, because BuildFields,
    // InstallFilter and First all reach the handler through table_.
    table_ = std::move(table);
    state_ = TxbDataSetState::kBrowse;
    try {
        BuildFields();
        if (filtered_) InstallFilter();
        OpenIndexFiles(false);
        First();
    } catch (...) {
        // The partial open is undone so the cursor is closed again. The handler is moved out
        // first, so Active() is false even if CloseFile throws, and the original exception is
        // rethrown.
        fields_.clear();
        open_index_files_.clear();
        filter_expression_.reset();
        filter_link_.reset();
        state_ = TxbDataSetState::kInactive;
        auto failed = std::move(table_);
        try {
            failed->CloseFile();
        } catch (const EKestrelError&) {
            // The first failure is the one to report.
        }
        throw;
    }
    Fire(AfterOpen);
}

void TKestrelDataSet::Close() {
    if (!table_) return;
    // While a whole-table operation runs, CheckActive throws the busy message, so the cursor
    // cannot close in the middle of it.
    if (busy_ != TxbBusyState::kNone) CheckActive();
    Fire(BeforeClose);
    state_ = TxbDataSetState::kInactive;
    modified_ = false;
    edit_locked_ = false;  // closing the handler releases its locks
    fields_.clear();
    open_index_files_.clear();
    filter_expression_.reset();
    filter_link_.reset();
    // table_ is moved out before CloseFile, so Active() is already false during AfterClose. The
    // handler is destroyed when Close returns or throws, and AfterClose is skipped if CloseFile
    // throws.
    auto table = std::move(table_);
    eof_ = bof_ = true;
    table->CloseFile();
    Fire(AfterClose);
}

void TKestrelDataSet::BuildFields() {
    fields_.clear();
    for (const TxbFieldDesc& f : table_->Fields()) {
        // Descriptors with no field kind are skipped, so an index into Fields(i) can differ from a
        // field's descriptor number. Each field keeps f.number for that reason.
        auto kind = FieldKindFor(f.type, static_cast<int>(f.length), f.decimals, large_integer_as_);
        if (kind) fields_.emplace_back(*this, f.number, f.name, *kind, static_cast<int>(f.length));
    }
}

// Index files belong to the index subsystem; without it a listed file is only opened (and held
// open, so the table and its indexes are shared as one) or refused.
void TKestrelDataSet::OpenIndexFiles(bool refuse_repeats) {
    // For example, "CUST" next to "/data/ORDERS.DBF" becomes "/data/CUST.ndx" and is then resolved
    // without regard to case.
    const std::string table_folder = std::filesystem::path(table_->FileName()).parent_path();
    for (const std::string& entry : index_files_) {
        std::string name = entry;
        if (!HasExtension(name)) name += kIndexExtension;
        if (!HasFolder(name)) name = table_folder + "/" + name;
        const std::string found = platform::ResolveCaseInsensitive(name);
        if (!platform::Files().Exists(found)) {
            throw EDatabaseError(fmt::format(msg::kCannotFindFile, name));
        }
        // Repeats are compared by full name, so one file reached through two spellings counts
        // once.
        const std::string full = XBO_DiskFile::FullName(found);
        bool already = false;
        for (const auto& open : open_index_files_) already = already || open->FileName() == full;
        if (already) {
            if (refuse_repeats) throw EDatabaseError(fmt::format(msg::kIndexAlreadyOpen, name));
            continue;
        }
        auto file = std::make_unique<XBO_DiskFile>();
        file->OpenFile(found, !exclusive_, !read_only_);
        open_index_files_.push_back(std::move(file));
    }
}

// ---- navigation ------------------------------------------------------------------------------

void TKestrelDataSet::Fetch(int32_t code) {
    table_->Go(code);
    // A table counts as empty when it has no records or when the handler reports both ends at
    // once.
    const bool empty = table_->RecordCount() == 0 || (table_->Eof() && table_->Bof());
    switch (code) {
        case kGoFirst:
            // After First, Bof is always true and Eof is true only when nothing is visible. With
            // three visible records, Bof is true and Eof is false.
            bof_ = true;
            eof_ = table_->Eof() || empty;
            if (eof_) bof_ = true;
            break;
        case kGoLast:
            // After Last, Eof is set even when the cursor stands on a record, so a Next straight
            // after Last does not move.
            eof_ = true;
            bof_ = table_->Bof() || empty;
            break;
        case kGoNext:
            eof_ = table_->Eof();
            bof_ = false;
            break;
        case kGoPrevious:
            bof_ = table_->Bof();
            eof_ = false;
            break;
        default:
            // Used for kGoCurrent. Both flags are copied from the handler.
            eof_ = table_->Eof();
            bof_ = table_->Bof();
            break;
    }
}

// Next at the end and Prior at the start leave the cursor where it is, without scroll events.
void TKestrelDataSet::Scroll(int32_t code) {
    CheckBrowseMode();
    // For example, after Last the eof_ flag is set, so Next returns here without firing
    // BeforeScroll or AfterScroll.
    if ((code == kGoNext && eof_) || (code == kGoPrevious && bof_)) return;
    Fire(BeforeScroll);
    Fetch(code);
    Fire(AfterScroll);
}

void TKestrelDataSet::First() {
    Scroll(kGoFirst);
}
void TKestrelDataSet::Last() {
    Scroll(kGoLast);
}
void TKestrelDataSet::Next() {
    Scroll(kGoNext);
}
void TKestrelDataSet::Prior() {
    Scroll(kGoPrevious);
}

int32_t TKestrelDataSet::RecNo() const {
    CheckActive();
    // A row being inserted is not in the file yet, so it reports 0.
    if (state_ == TxbDataSetState::kInsert) return 0;
    return table_->RecNo();
}

void TKestrelDataSet::GoDirect(int32_t n) {
    // Refresh comes first so records appended by other users fall within range. Both flags are
    // cleared because the cursor now stands on record n.
    table_->Refresh();
    if (n < 1 || n > table_->RecordCount()) throw EDatabaseError(msg::kBeyondRange);
    table_->Go(n);
    eof_ = false;
    bof_ = false;
}

void TKestrelDataSet::SetRecNo(int32_t n) {
    CheckBrowseMode();
    Fire(BeforeScroll);
    GoDirect(n);
    Fire(AfterScroll);
}

int32_t TKestrelDataSet::RecordCount() {
    CheckActive();
    table_->Refresh();
    // The exact count walks the table with skipping, counting each record until the handler
    // reports Eof or Bof. Position and flags are then restored.
    if (!exact_count_) return table_->RecordCount();
    const int32_t here = table_->RecNo();
    const bool eof = eof_, bof = bof_;
    // A row being edited or inserted lives only in the record buffer: it is kept aside.
    std::vector<uint8_t> row(table_->RecordBuffer(),
                             table_->RecordBuffer() + table_->RecordLength());
    int32_t count = 0;
    for (table_->Go(kGoFirst); !table_->Eof() && !table_->Bof(); table_->Go(kGoNext)) ++count;
    // The position is restored only when it is still within the file. Otherwise the handler stays
    // where the walk ended.
    if (here > 0 && here <= table_->RecordCount()) table_->Go(here);
    if (state_ != TxbDataSetState::kBrowse)
        std::copy(row.begin(), row.end(), table_->RecordBuffer());
    eof_ = eof;
    bof_ = bof;
    return count;
}

// ---- fields ----------------------------------------------------------------------------------

TKestrelField* TKestrelDataSet::FindField(std::string_view name) {
    // Trailing blanks are trimmed and names are compared without regard to case; the first match
    // wins. When the cursor is closed fields_ is empty, so this returns null.
    name = platform::TrimBlanksRight(name);
    for (TKestrelField& f : fields_) {
        if (platform::SameNameIgnoringCase(f.FieldName(), std::string(name))) return &f;
    }
    return nullptr;
}

TKestrelField& TKestrelDataSet::FieldByName(std::string_view name) {
    CheckActive();
    TKestrelField* field = FindField(name);
    if (!field) throw EDatabaseError(fmt::format(msg::kFieldNotFound, name));
    return *field;
}

// ---- editing ---------------------------------------------------------------------------------

void TKestrelDataSet::Insert() {
    CheckBrowseMode();
    CheckWritable();
    Fire(BeforeInsert);
    // Cancel returns to this record; 0 means the table was empty. BlankRecord only clears the
    // buffer, and nothing reaches the file until Post.
    insert_return_ = eof_ && bof_ ? 0 : table_->RecNo();
    table_->BlankRecord();
    state_ = TxbDataSetState::kInsert;
    modified_ = false;
    Fire(AfterInsert);
}

// New records always go to the end of the file, so Append is Insert.
void TKestrelDataSet::Append() {
    Insert();
}

void TKestrelDataSet::Edit() {
    CheckActive();
    // Calling Edit while already editing or inserting does nothing, so the lock is taken once.
    if (state_ == TxbDataSetState::kEdit || state_ == TxbDataSetState::kInsert) return;
    CheckWritable();
    // An empty table has no row to edit, so Edit starts an insert instead.
    if (IsEmpty()) {
        Insert();
        return;
    }
    Fire(BeforeEdit);
    // The current record is reloaded from the handler before it is locked. If the lock is refused,
    // Edit throws with the state unchanged, after BeforeEdit has already fired.
    table_->Go(table_->RecNo());
    if (!table_->LockRecord()) throw EDatabaseError(msg::kRecordLocked);
    edit_locked_ = true;
    state_ = TxbDataSetState::kEdit;
    modified_ = false;
    Fire(AfterEdit);
}

void TKestrelDataSet::ReleaseEditLock() {
    if (!edit_locked_) return;
    // The flag is cleared before Unlock, so a throwing Unlock is not retried by a later call.
    edit_locked_ = false;
    table_->Unlock();
}

void TKestrelDataSet::Post() {
    RequireEditMode();
    Fire(BeforePost);
    // An edited row is written back to its own record and its lock released. An inserted row is
    // appended at the end of the file.
    if (state_ == TxbDataSetState::kEdit) {
        table_->PutRecord(table_->RecNo());
        ReleaseEditLock();
    } else {
        table_->Append();
    }
    state_ = TxbDataSetState::kBrowse;
    modified_ = false;
    eof_ = false;
    bof_ = false;
    Fire(AfterPost);
}

void TKestrelDataSet::Cancel() {
    CheckActive();
    if (state_ != TxbDataSetState::kEdit && state_ != TxbDataSetState::kInsert) return;
    Fire(BeforeCancel);
    const bool inserting = state_ == TxbDataSetState::kInsert;
    state_ = TxbDataSetState::kBrowse;
    modified_ = false;
    if (inserting) {
        // A cancelled insert returns to the record held in insert_return_ if it still exists.
        // Otherwise it goes to the first record without scroll events.
        if (insert_return_ > 0 && insert_return_ <= table_->RecordCount()) {
            table_->Go(insert_return_);
        } else {
            Fetch(kGoFirst);
        }
    } else {
        // A cancelled edit releases the lock and reloads the row as stored, which discards changes
        // in the buffer.
        ReleaseEditLock();
        table_->Go(table_->RecNo());  // the row as it is in the file
    }
    Fire(AfterCancel);
}

template <typename Mark>
static void MarkWithDeletedVisible(DBFObject& table, bool use_deleted, Mark&& mark,
                                   const char* failure) {
    // Deleted records are made visible while the mark is set, so the handler acts on the current
    // record rather than skipping it. The setting is restored on the normal path and when
    // EKestrelError is thrown.
    table.SetUseDeleted(true);
    try {
        mark();
    } catch (const EKestrelError&) {
        table.SetUseDeleted(use_deleted);
        // The handler's error is replaced by the cursor's own message.
        throw EDatabaseError(failure);
    }
    table.SetUseDeleted(use_deleted);
}

void TKestrelDataSet::Delete() {
    CheckActive();
    // Deleting a row that is being inserted only discards it.
    if (state_ == TxbDataSetState::kInsert) {
        Cancel();
        return;
    }
    CheckBrowseMode();
    CheckWritable();
    if (IsEmpty()) throw EDatabaseError(msg::kEmptyDataset);
    Fire(BeforeDelete);
    Fire(BeforeScroll);
    MarkWithDeletedVisible(
        *table_, use_deleted_, [this] { table_->DeleteRecord(); }, msg::kCannotDelete);
    ResyncAfterMark();
    Fire(AfterDelete);
    Fire(AfterScroll);
}

void TKestrelDataSet::Recall() {
    CheckBrowseMode();
    CheckWritable();
    if (IsEmpty()) throw EDatabaseError(msg::kEmptyDataset);
    // Unlike Delete, Recall fires no events.
    MarkWithDeletedVisible(
        *table_, use_deleted_, [this] { table_->RecallRecord(); }, msg::kCannotRecall);
    ResyncAfterMark();
}

// Re-reads the current position with skipping: a record now hidden gives way to the next visible
// one, or, at the end of the table, to the previous visible one with Eof kept set.
void TKestrelDataSet::ResyncAfterMark() {
    Fetch(kGoCurrent);
    // For example, deleting the last visible record with UseDeleted off leaves the handler at Eof.
    // The cursor steps back to the previous visible record, but Eof stays set, so Next will not
    // move.
    if (table_->Eof()) {
        table_->Go(kGoPrevious);
        bof_ = table_->Bof();
        eof_ = true;
    }
}

// ---- bookmarks -------------------------------------------------------------------------------

std::string TKestrelDataSet::GetBookmark() const {
    // RecNo checks that the cursor is open. During an insert it gives 0, and BookmarkValid refuses
    // a bookmark holding 0.
    return fmt::format("{:>{}}", RecNo(), kBookmarkWidth);
}

void TKestrelDataSet::GotoBookmark(const std::string& bookmark) {
    CheckBrowseMode();
    int32_t n = 0;
    // The error message ends with the table name.
    if (!ParseBookmark(bookmark, n)) throw EDatabaseError(msg::kBadBookmark + table_name_);
    Fire(BeforeScroll);
    GoDirect(n);
    Fire(AfterScroll);
}

bool TKestrelDataSet::BookmarkValid(const std::string& bookmark) {
    CheckActive();
    int32_t n = 0;
    if (!ParseBookmark(bookmark, n)) return false;
    table_->Refresh();
    // Only the range 1 to RecordCount is checked, after a refresh. Whether the record is deleted
    // or filtered out is not checked.
    return n > 0 && n <= table_->RecordCount();
}

// ---- whole-table operations ------------------------------------------------------------------

template <typename Work>
void TKestrelDataSet::RunBusy(Work&& work) {
    CheckBrowseMode();
    // Busy is set after CheckBrowseMode, which needs the cursor to be usable. Until the guard
    // runs, any call that checks activity fails. The guard clears busy and returns to the first
    // record whether the work returns or throws.
    busy_ = TxbBusyState::kCopying;
    platform::ScopeExit done{[this] {
        busy_ = TxbBusyState::kNone;
        AfterWholeTable();
    }};
    work();
}

// Ends on the first record; a failure there must not hide the operation's own error.
void TKestrelDataSet::AfterWholeTable() {
    try {
        Fetch(kGoFirst);
    } catch (const EKestrelError&) {
        // If repositioning fails, the cursor is treated as empty.
        eof_ = bof_ = true;
    }
}

void TKestrelDataSet::CopyFile(const std::string& target, const std::string& password) {
    RunBusy([&] { CopyTable(*table_, target, password); });
}

void TKestrelDataSet::SortFile(const std::string& target, const std::string& password, int order,
                               const std::string& key_expression) {
    RunBusy([&] {
        SortTable(*table_, target, password, SortOrderFromCode(order), key_expression);
    });
    CheckBrowseMode();
}

void TKestrelDataSet::Zap() {
    CheckBrowseMode();
    // Zap does not set the busy state and fires no scroll events. Fetch then sets Eof and Bof from
    // wherever the handler ends up.
    ZapTable(*table_);
    Fetch(kGoFirst);
}

bool TKestrelDataSet::Locate(const std::string& fields, const std::vector<std::string>& values,
                             const TxbLocateOptions& options) {
    CheckBrowseMode();
    // The position and flags are saved so a failed search can put them back. BeforeScroll fires in
    // both cases, AfterScroll only when a record is found.
    const int32_t here = table_->RecNo();
    const bool eof = eof_, bof = bof_;
    Fire(BeforeScroll);
    if (LocateRecord(*table_, fields, values, options.partial_key, options.case_insensitive)) {
        eof_ = bof_ = false;
        Fire(AfterScroll);
        return true;
    }
    if (here > 0 && here <= table_->RecordCount()) table_->Go(here);
    eof_ = eof;
    bof_ = bof;
    return false;
}

TxbFieldValue TKestrelDataSet::Lookup(const std::string& fields,
                                      const std::vector<std::string>& values,
                                      const std::string& result_field) {
    CheckBrowseMode();
    // The result field is looked up first, so an unknown name throws before the cursor moves.
    TKestrelField& result = FieldByName(result_field);
    const int32_t here = table_->RecNo();
    const bool eof = eof_, bof = bof_;
    // A default-constructed value is returned when no record matches.
    TxbFieldValue value;
    if (LocateRecord(*table_, fields, values, false, false)) value = result.AsVariant();
    if (here > 0 && here <= table_->RecordCount()) table_->Go(here);
    eof_ = eof;
    bof_ = bof;
    return value;
}

// ---- filter ----------------------------------------------------------------------------------

bool TKestrelDataSet::RecordAccepted() {
    // The expression is tested first, and OnFilterRecord is asked only for records that pass it.
    // accept starts true, so a handler that leaves it unchanged accepts the record.
    if (!table_->ExpressionAccepts()) return false;
    if (!OnFilterRecord) return true;
    bool accept = true;
    OnFilterRecord(*this, accept);
    return accept;
}

// The filter expression is compiled against the table once; a pass over the table then records
// in the handler's bitmap which records satisfy it. OnFilterRecord is asked per record as
// navigation meets it.
void TKestrelDataSet::InstallFilter() {
    // Any previous filter is removed first, so a recompile never leaves two tests installed.
    RemoveFilter();
    const std::string text(platform::TrimBlanksLeft(filter_));
    // When the filter text is blank, no expression is built and only OnFilterRecord filters the
    // records.
    if (!text.empty()) {
        TxbExpOptions options;
        options.case_insensitive = filter_options_.case_insensitive;
        // no_partial_compare is inverted into the expression's wildcards option.
        options.wildcards = !filter_options_.no_partial_compare;
        filter_link_ = std::make_unique<TxbExpUserLink>(*table_);
        filter_expression_ = std::make_unique<TxbExpHandler>(filter_link_.get(), text, options);
        // text is captured for the error message. A result that is not boolean throws during
        // navigation, when the record is tested.
        table_->SetExpressionTest([this, text] {
            const TxbExpValue& value = filter_expression_->Evaluate();
            if (value.type != TxbExpType::kBoolean) {
                throw EDatabaseError(fmt::format(msg::kFilterNotLogical, text));
            }
            return value.logical;
        });
    }
    table_->SetRecordFilter([this](DBFObject&) { return RecordAccepted(); });
    table_->SetFiltering(true);
}

void TKestrelDataSet::RemoveFilter() {
    // The handler's callbacks are cleared before the expression objects are freed, so the handler
    // never calls into a destroyed expression.
    table_->SetRecordFilter(nullptr);
    table_->SetExpressionTest(nullptr);
    table_->SetFiltering(false);
    filter_expression_.reset();
    filter_link_.reset();
}

}  // namespace kestrel
