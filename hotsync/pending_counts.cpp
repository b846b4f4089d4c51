/*
 * Keeps the count unload's progress in a marker file and a copy of exported counts in the dBase
 * folder. The marker is plain text: a first line with the handheld's state, then one line per
 * format already exported, optionally with a started export as format, '>' and file path.
 * ReadPendingCounts parses it and counts a started export as done only when its file exists;
 * WritePendingCounts writes it whole through IncomingTable. FinishPendingCounts saves the copy
 * while the handheld may still hold the counts, and DropCountsExportedBefore later marks deleted
 * the leading received records that match the copy, then removes the copy.
 */
#include "hotsync/pending_counts.h"

#include <algorithm>

#include "exchange/file_naming.h"
#include "exchange/table_access.h"
#include "exchange/text_util.h"
#include "hotsync/table_transfer.h"
#include "platform/file_system.h"

namespace qpc {

namespace {

constexpr const char* kReceivedState = "RECEBIDO";
constexpr const char* kEmptiedState = "ESVAZIADO";
// Four started-export paths of any length fit.
constexpr std::uint64_t kMaxMarkerBytes = 64 * 1024;
// Separates a started export's format from the path of the file it writes.
constexpr char kStartedMark = '>';

std::string MarkerPath(const std::string& folder) {
    return JoinPath(folder, kPendingCountsMarker);
}
std::string CopyPath(const std::string& folder) {
    return JoinPath(folder, kExportedCountsCopy);
}

// Every field of every visible record, as text.
std::vector<std::vector<std::string>> Records(kestrel::TKestrelDataSet& data_set) {
    // Rows keep field order, so two tables compare equal only when their fields are laid out
    // alike.
    std::vector<std::vector<std::string>> rows;
    for (data_set.First(); !data_set.Eof(); data_set.Next()) {
        std::vector<std::string> row;
        for (int i = 0; i < data_set.FieldCount(); ++i)
            row.push_back(data_set.Fields(i).AsString());
        rows.push_back(std::move(row));
    }
    return rows;
}

// Export files are written under a temporary name and renamed into place, so one that exists is
// whole.
bool ExportFileExists(const std::string& path) {
    // A path without a slash, or ending in one, yields false, so such a started export is exported
    // again.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    return FileExistsInFolder(path.substr(0, slash), path.substr(slash + 1));
}

}  // namespace

bool PendingCounts::Exported(std::string_view format) const {
    return std::find(exported.begin(), exported.end(), format) != exported.end();
}

PendingCounts ReadPendingCounts(const std::string& dbase_folder) {
    PendingCounts pending;
    const std::string path = MarkerPath(dbase_folder);
    // No marker: exists stays false and nothing is pending.
    if (!platform::Files().Exists(path)) return pending;
    pending.exists = true;
    std::string text;
    std::int32_t failure = 0;
    // An unreadable marker still counts as existing, with the handheld not emptied and nothing
    // exported.
    if (!ReadWholeTable(path, kMaxMarkerBytes, &text, &failure)) return pending;
    size_t at = 0;
    // Example: "TXT>/folder/IE121301.TXT" gives mark 3, format "TXT" and path
    // "/folder/IE121301.TXT", which is listed as exported only if that file exists. Unknown
    // formats and blank lines are skipped, and a trailing newline ends the loop without an empty
    // item.
    for (int line = 0; at < text.size(); ++line) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        const size_t mark = item.find(kStartedMark);
        const std::string format = item.substr(0, mark);
        const bool known = format == kFormatSdf || format == kFormatCsv ||
                           format == kFormatDbf || format == kFormatSave;
        if (line == 0) {
            // Any first line other than the emptied state reads as received.
            pending.handheld_emptied = item == kEmptiedState;
        } else if (known && mark == std::string::npos) {
            pending.exported.push_back(format);
        } else if (known && ExportFileExists(item.substr(mark + 1))) {
            pending.exported.push_back(format);
        }
        at = end + 1;
    }
    return pending;
}

bool WritePendingCounts(const std::string& dbase_folder, const PendingCounts& pending) {
    // Read never fills started_format, so rewriting a read marker keeps a finished started export
    // as a plain exported line and drops one whose file was absent.
    std::string text = pending.handheld_emptied ? kEmptiedState : kReceivedState;
    for (const std::string& format : pending.exported) text += "\n" + format;
    if (!pending.started_format.empty())
        text += "\n" + pending.started_format + kStartedMark + pending.started_file;
    IncomingTable file;
    if (!file.Begin(MarkerPath(dbase_folder))) return false;
    file.Write(text + "\n");
    return file.Commit();
}

void RemovePendingCounts(const std::string& dbase_folder) {
    platform::Files().Remove(MarkerPath(dbase_folder));
}

// Rewrites the marker only when it exists and still says received; the copy is removed in every
// case.
void HandheldCountsEmptied(const std::string& dbase_folder) {
    PendingCounts pending = ReadPendingCounts(dbase_folder);
    if (pending.exists && !pending.handheld_emptied) {
        pending.handheld_emptied = true;
        WritePendingCounts(dbase_folder, pending);
    }
    platform::Files().Remove(CopyPath(dbase_folder));
}

// No copy is written when the count table cannot be read or the copy cannot begin; the marker is
// removed either way.
void FinishPendingCounts(const std::string& dbase_folder) {
    const PendingCounts pending = ReadPendingCounts(dbase_folder);
    if (pending.exists && !pending.handheld_emptied) {
        std::string bytes;
        std::int32_t failure = 0;
        IncomingTable copy;
        if (ReadWholeTable(JoinPath(dbase_folder, kCountTable), UINT64_MAX, &bytes, &failure) &&
            copy.Begin(CopyPath(dbase_folder))) {
            copy.Write(bytes);
            copy.Commit();
        }
    }
    RemovePendingCounts(dbase_folder);
}

// Example: the copy holds {B, A} and CONTAGEM.DBF holds [A, B, C]; the leading two, sorted, equal
// the sorted copy, so two records are marked deleted and 2 is returned. With [A, C, B] nothing is
// marked.
int DropCountsExportedBefore(kestrel::TKestrelDataSet& data_set, const std::string& dbase_folder) {
    const std::string copy = platform::ResolveCaseInsensitive(CopyPath(dbase_folder));
    if (!platform::Files().Exists(copy)) return 0;
    std::vector<std::vector<std::string>> exported;
    {
        OpenTable(data_set, dbase_folder, kExportedCountsCopy);
        exported = Records(data_set);
        data_set.Close();
    }
    int dropped = 0;
    OpenTable(data_set, dbase_folder, kCountTable);
    const std::vector<std::vector<std::string>> received = Records(data_set);
    // Only a handheld that was never emptied sends the exported counts again, all of them first.
    // The exports may have sorted the table they exported, so the records are compared as a set.
    bool again = !exported.empty() && received.size() >= exported.size();
    if (again) {
        std::vector<std::vector<std::string>> leading(received.begin(),
                                                      received.begin() + exported.size());
        std::sort(leading.begin(), leading.end());
        std::sort(exported.begin(), exported.end());
        again = leading == exported;
    }
    if (again) {
        data_set.First();
        // Calls Delete once per copy record, starting at the first record.
        for (size_t i = 0; i < exported.size(); ++i) data_set.Delete();
        dropped = static_cast<int>(exported.size());
    }
    data_set.Close();
    // The copy is removed whether or not it matched, so it is compared against one unload only.
    platform::Files().Remove(copy);
    return dropped;
}

}  // namespace qpc
