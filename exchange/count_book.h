// Counts received from handhelds, taken and exported exactly once, over the count ledger
// (count_ledger.h). Builds on the exchange's operations (exchange.h) for the exports and on the
// engine for the check of a received table. Plain C++; user-interface thread only (each call holds
// the folder's ledger for its duration, so a second process such as quorvel-exchange waits).
//
// The life of one count table received into the dBase folder as CONTAGEM.DBF:
//
//   TakeIn     checked (read through the engine, the header's count against the file, the three
//              fields, every quantity a number); a failure is a refused table (ledger R) and the
//              caller must not empty the handheld. A handheld that names its batches (a phone)
//              and sends a batch already taken gets it acknowledged: the copy is removed and
//              nothing is taken. Otherwise the leading records that repeat an unnamed
//              handheld's unconfirmed batch (same count, same order chain) are skipped, a batch B
//              is written, CONTAGEM.DBF is renamed to the batch's own table LOTEnnnnnn.DBF, its
//              skipped and rejected records are marked deleted (the rejected ones copied to
//              REJEITADAS.DBF), and P says it is ready: the handheld may be emptied.
//   Confirm    the empty count table reached the handheld: C, so the next table is all new.
//   ExportOwed every prepared batch's formats still owed, in the fixed order SDF, CSV, DBF, SAVE:
//              S before each, X once its file is in place, F when it failed (owed still, retried
//              at the next unload and at activation). With nothing owed, D: the batch's table goes
//              back to CONTAGEM.DBF when it is the newest batch, else it is removed.
//
// A crash anywhere leaves a ledger from which ExportOwed goes on: a batch without P is prepared
// again from its table (or forgotten when its table is gone: the handheld was not emptied and
// still holds it), an export started whose file exists counts as written, a done batch's table is
// tidied. The pending-counts marker of earlier versions is taken over once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exchange/count_ledger.h"
#include "exchange/count_scan.h"
#include "exchange/exchange.h"

namespace qpc {

inline constexpr const char* kRejectedTable = "REJEITADAS.DBF";
// The marker and the copy of earlier versions, taken over into the ledger.
inline constexpr const char* kOldPendingMarker = "CONTAGEM.PENDENTE";
inline constexpr const char* kOldExportedCopy = "EXPORTADA.DBF";

struct TakeInResult {
    bool taken = false;
    bool again = false;  // the handheld's named batch had been taken before: nothing new
    std::string refusal;  // why the table was not taken
    std::uint64_t batch = 0;
    std::uint32_t records = 0, skipped = 0, taken_records = 0, rejected = 0;
};

// A batch as the ledger's entries describe it.
struct LedgerBatch {
    std::uint64_t id = 0;
    std::string time, user;
    std::uint32_t records = 0, skip = 0, taken = 0, rejected = 0;
    std::uint64_t order = 0, content = 0;
    std::vector<std::string> formats;
    std::string table;
    std::string tag;  // the handheld's own name for the batch, when it gives one
    bool refused = false;
    std::string refusal;
    bool prepared = false, confirmed = false, done = false;
    struct Export {
        std::string format, started, file, failure;
        std::string records;
        bool written = false;
    };
    std::vector<Export> exports;  // one per format touched, in the order first touched
    Export* Find(const std::string& format);
    const Export* Find(const std::string& format) const;
};
std::vector<LedgerBatch> BatchesOf(const std::vector<LedgerEntry>& entries);

class CountBook {
  public:
    CountBook(ExchangeContext& context, ExchangeOperations& operations)
        : context_(context), operations_(operations) {}

    // The count table just received into the dBase folder from the handheld of user; tag is the
    // handheld's own name for this batch (empty when it gives none).
    TakeInResult TakeIn(const std::string& user, const std::string& tag = {});
    // The handheld of user holds the empty count table now.
    void Confirm(const std::string& user);
    // Exports what every batch still owes; returns whether any batch owed something. announce logs
    // each owed batch first (at activation and before an unload, when they come from before).
    bool ExportOwed(bool announce = false);

    // quorvel-exchange export: the dBase folder's CONTAGEM.DBF in the formats given (the formats
    // in use when empty). Only what that table still owes is exported; a table exported in full
    // is refused unless again. Returns 0 done, 1 done with something refused or left out, 2 failed.
    int ExportTable(const std::vector<std::string>& formats, bool again);

    // The lines of quorvel-exchange history for a date "YYYY-MM-DD".
    std::vector<std::string> History(const std::string& date);

  private:
    std::unique_ptr<LedgerSession> OpenLedger();
    void Recover(LedgerSession& ledger);
    std::string EngineReadFailure();
    void TakeOverOldMarker(LedgerSession& ledger);
    TakeInResult AcknowledgeAgain(const LedgerBatch& batch, const std::string& path,
                                  TakeInResult result);
    void Prepare(LedgerSession& ledger, const LedgerBatch& batch, const std::string& bytes,
                 const CountScan& scan);
    void SetAsideRejected(std::uint64_t batch, const std::vector<RejectedCount>& rejected);
    // Exports the formats of wanted that the batch still owes; true when it owes none after.
    bool ExportBatch(LedgerSession& ledger, const LedgerBatch& batch,
                     const std::vector<std::string>& wanted, bool announced);
    void MoveAside(LedgerSession& ledger, const LedgerBatch& batch);
    void Finish(LedgerSession& ledger, const LedgerBatch& batch);
    std::vector<std::string> FormatsInUse() const;
    std::string Folder() const;

    ExchangeContext& context_;
    ExchangeOperations& operations_;
};

}  // namespace qpc
