// SortTable: sorting a table into a new table with XBobjSortDB.
//
//   1. the key expression, trimmed, must be 1 to 240 characters long;
//   2. a target that exists must open for exclusive read-write access (it is replaced later);
//   3. the kGatherKeys phase gathers one key per record, before anything is written, so that a key
//      that cannot be sorted leaves no target behind;
//   4. the kWriteRecords phase builds the empty target like the source, under a temporary name
//      beside it, and writes the records in key order;
//   5. the target is reopened so that its header carries the count (and is enciphered when a
//      password is given), flushed and moved into place; the source goes back to the record it
//      stood on. A sort cut short leaves any earlier target as it was.
#include "xbase/sort/sort_file.h"

#include <filesystem>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "xbase/db_handler.h"
#include "xbase/expr/exp_handler.h"
#include "xbase/expr/exp_link.h"
#include "xbase/kestrel_errors.h"
#include "xbase/sort/sort_messages.h"
#include "xbase/sort/table_copy.h"
#include "xbase/sort/xbobj_sort_db.h"

namespace kestrel {

namespace {

constexpr const char* kDefaultTableExtension = ".dbf";

// A target that exists must be free for this process to replace: not open elsewhere (nor as the
// table being sorted) and writable.
void RequireTargetAccess(const std::string& target) {
    if (!CanReplace(XBO_DiskFile::FullName(target))) {
        throw EKestrelError(fmt::format(msg::kFullAccess, "SortFile", target));
    }
}

}  // namespace

void SortTable(XBO_dBHandler& source, const std::string& target, const std::string& password,
               TxbSortOrder order, const std::string& key_expression) {
    const std::string expression(platform::TrimBlanks(key_expression));
    if (expression.empty() || expression.size() > std::size_t{kMaxSortValueLength}) {
        throw EKestrelError(
            fmt::format(msg::kSortKeyLength, kMaxSortValueLength, expression.size()));
    }
    std::string target_name(platform::TrimBlanks(target));
    if (std::filesystem::path(target_name).extension().empty()) {
        target_name += kDefaultTableExtension;
    }
    RequireTargetAccess(target_name);
    const std::int32_t remembered = source.RecNo();

    XBobjSortDB sort(source, order);
    {
        TxbExpUserLink link(source);
        TxbExpHandler key(&link, expression);
        sort.GatherKeys(key);
    }

    source.ReportStatus(
        TxbProgress::Start(TxbProgressPhase::kWriteRecords, static_cast<int>(sort.key_count())));
    TableLikeSource files(source, target_name);
    {
        XBO_dBHandler out(files.WorkName(), false, true);
        sort.WriteRecords(out);
        out.Flush();
        out.CloseFile();
    }
    {
        XBO_dBHandler out(files.WorkName(), false, true);
        out.WriteHeader();
        if (!password.empty()) out.SetPassword(password);
        out.Flush();
        out.CloseFile();
    }
    files.Commit();
    source.ReportStatus(TxbProgress::End());
    if (remembered > 0 && remembered <= source.RecordCount()) {
        source.Go(remembered);
    } else {
        source.Go(kGoFirst);
    }
}

}  // namespace kestrel
