#pragma once
// Counts that arrived in the dBase folder and have not yet been exported everywhere, kept safe
// across a crash without exporting any count twice. Builds on the dataset cursor (to compare and
// mark records) and on table_transfer.h (files written whole and renamed into place). Plain C++;
// user-interface thread only.
//
// Two files beside the received CONTAGEM.DBF in the dBase folder:
//
//   CONTAGEM.PENDENTE   written when counts arrive; line 1 "RECEBIDO" (the handheld may still
//                       hold them) or "ESVAZIADO" (the empty count table reached the handheld),
//                       then one line per format already exported ("TXT", "CSV", "DBF", "SVQ"),
//                       and, while an export runs, its format and the file it is about to write
//                       ("TXT>/folder/IE121301.TXT"). Removed when every format in use has
//                       exported the counts.
//   EXPORTADA.DBF       a copy of counts that were exported while the handheld might still hold
//                       them (a crash came between their arrival and the empty table, or the
//                       empty table could not be sent). Removed when the handheld is known empty.
//
// The life of one unload, and where a crash may fall:
//
//   counts received   -> leading records equal to the copy are marked deleted (they
//                        came again from a handheld that was never emptied); PENDENTE "RECEBIDO"
//   empty table sent  -> PENDENTE "ESVAZIADO"; the copy removed
//   each export       -> first its format and file as started, then its format as exported, so
//                        a restart does not export it again: an export file commits by a rename,
//                        so a started export whose file exists was finished before the crash
//   all exported      -> the copy written when still "RECEBIDO"; PENDENTE removed
//
// A restart (activation) or the next unload exports what PENDENTE says is missing. The one case
// not told apart: after a crash that lost the news of an emptied handheld, staff who count the
// very same records in the same order again would see the repeat taken for a resend.

#include <string>
#include <string_view>
#include <vector>

#include "xbase/cursor/dataset.h"

namespace qpc {

inline constexpr const char* kPendingCountsMarker = "CONTAGEM.PENDENTE";
inline constexpr const char* kExportedCountsCopy = "EXPORTADA.DBF";
// The format keys of the marker, as in the settings file.
inline constexpr const char* kFormatSdf = "TXT";
inline constexpr const char* kFormatCsv = "CSV";
inline constexpr const char* kFormatDbf = "DBF";
inline constexpr const char* kFormatSave = "SVQ";

struct PendingCounts {
    bool exists = false;
    bool handheld_emptied = false;
    std::vector<std::string> exported;
    // The export under way: its format and the path of the file it writes (empty when none).
    std::string started_format;
    std::string started_file;
    bool Exported(std::string_view format) const;
};

// The marker of the dBase folder; exists false when there is none (an unreadable one counts as
// "RECEBIDO" with nothing exported: exporting again is better than losing counts). A started
// export whose file exists counts as exported.
PendingCounts ReadPendingCounts(const std::string& dbase_folder);
// Writes the marker whole and renames it into place; false when that failed.
bool WritePendingCounts(const std::string& dbase_folder, const PendingCounts& pending);
void RemovePendingCounts(const std::string& dbase_folder);

// The empty count table reached the handheld: the marker (if any) says so and the copy goes.
void HandheldCountsEmptied(const std::string& dbase_folder);
// After the exports: keeps a copy of the counts when the handheld may still hold them, then
// removes the marker.
void FinishPendingCounts(const std::string& dbase_folder);
// Marks deleted the leading records of the dBase folder's CONTAGEM.DBF when they are the copy's
// records (in any order: an export may have sorted the copy's table), and removes the copy.
// Returns how many were marked.
int DropCountsExportedBefore(kestrel::TKestrelDataSet& data_set, const std::string& dbase_folder);

}  // namespace qpc
