#pragma once
// The exchange handler: turns the status events of one HotSync into one exchange with the
// handheld application. Builds on the HotSync control (sync_control.h) for transfers and the user
// enumeration, on the dataset cursor for the request table, and on the data exchange
// (exchange/exchange.h, reached through ExchangeOperations) for the product import, the empty
// count table and the count exports. Plain C++, no Qt; user-interface thread only.
//
// One HotSync, as the control reports it:
//
//   status 1 (start)    log the start; handheld folder := root/<user folder>/SatFormsEE;
//                       receive COMUNICA.DBF into it; counts received := false
//   status 3, param 1   log "> Arquivo ..."; a received COMUNICA.DBF is served: OPERACAO read,
//                       marked "X" (ARQUIVO "*"), then "C" imports and sends PRODUTOS.DBF, "D"
//                       receives CONTAGEM.DBF into the dBase folder; the request table goes back
//                       last. A received CONTAGEM.DBF sets counts received and sends an empty
//                       count table from the handheld folder.
//   status 3, other     log the failure; a failed receive's incomplete file is deleted
//   status 2 (end)      when counts arrived, the exports SDF, CSV, DBF, SAVE Quadrant (each when
//                       in use) and the unify notice; then the closing lines
//
// Counts received are taken through the count ledger (exchange/count_book.h): a received count
// table is checked before the handheld is emptied (a table that fails is refused: no empty table
// goes back, the request stays unmarked, and the control hears the reason), the records a
// handheld sends again are skipped, and every export is recorded as it is written. Exports still
// owed are retried before another CONTAGEM.DBF is received and when support is activated
// (ExportWaitingCounts). An unload's request is marked served only once its counts were taken.
//
// Engine errors are not caught here, except while marking the request table: they end the
// handling of the event, and the caller logs them.

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "exchange/table_access.h"
#include "hotsync/sync_control.h"
#include "settings/log.h"
#include "settings/settings_values.h"

namespace kestrel {
class TKestrelDataSet;
}

namespace qpc {

inline constexpr const char* kRequestTable = "COMUNICA.DBF";
inline constexpr const char* kProductSortKey = "CODIGO";
inline constexpr const char* kExportPrefix = "IE";
inline constexpr const char* kHandheldSubfolder = "SatFormsEE";

// What the handler keeps from one event to the next; the main window owns it. The handheld
// folder and counts received stay as they are after a HotSync until the next one starts.
struct HotSyncState {
    std::string handheld_folder;
    bool counts_received = false;
    // The four values of the control's user enumeration, kept between calls.
    std::int32_t user_id = 0;
    std::string user_name;
    std::string user_folder;
    std::int32_t user_flags = 0;
    // Local paths handed to ReceiveFile in this HotSync: only these are deleted after a failed
    // receive.
    std::vector<std::string> receive_paths;
};

// Everything one event works with.
struct HotSyncHandler {
    HotSyncState& state;
    TSFrmAX52& control;
    kestrel::TKestrelDataSet& data_set;
    const SettingsValues& settings;
    Log& log;
    ExchangeOperations& exchange;

    // OnHotSyncStatus: reacts to status codes 1, 2 and 3 and ignores every other.
    void SFrmAX521HotSyncStatus(std::int32_t status_code, std::int32_t param);
};

// The user folder of the synchronising user through the control's enumeration: empty when the
// control is disabled, no user matches PilotUserName, or the folder's name could lead out of the
// root (a path delimiter, "." or "..", a control character), which is logged.
std::string UserFolderName(HotSyncState& state, TSFrmAX52& control, Log& log);

// The root of the handheld folders: drive C's Pilot folder, else its Palm folder, else the
// temporary folder.
std::string HandheldRoot();

// Exports what the count ledger of the dBase folder says is still owed (a crash, an engine error
// or a failed export came between); logs what it does. Returns whether anything was owed.
bool ExportWaitingCounts(ExchangeContext& context, ExchangeOperations& exchange);

}  // namespace qpc
