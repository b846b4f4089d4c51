/*
 * Keeps an append-only ledger of count batches in the dBase folder and moves each batch from
 * receipt to export. BatchesOf folds the ledger's lettered entries into LedgerBatch values: a B or
 * R entry opens a batch, then P, C, D, M, S, X and F entries update it. TakeIn, ExportOwed and
 * ExportTable run Recover first, then reread the batches before acting. A received table gets a B
 * entry, is renamed to the batch's own table, and has its skipped and rejected records marked
 * before the P entry. ExportBatch logs S before each format and X or F after it; Finish or
 * MoveAside then settles the table. The order of file operations relative to ledger entries is
 * what lets Recover complete or discard a step cut short by a crash.
 */
#include "exchange/count_book.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "exchange/count_scan.h"
#include "exchange/file_naming.h"
#include "exchange/output_file.h"
#include "exchange/table_access.h"
#include "exchange/text_util.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/folders.h"
#include "xbase/cursor/dataset.h"
#include "xbase/dbf_build.h"

namespace qpc {
namespace {

// User recorded for the batches ExportTable creates; History leaves out the handheld's emptied
// state for them.
constexpr const char* kToolUser = "quorvel-exchange";
// REJEITADAS.DBF fields in name;type;length;decimals form. SetAsideRejected keeps only existing
// rows with exactly this many fields.
constexpr const char* kRejectedFields[] = {"LOTE;N;10;0",    "REGISTRO;N;10;0", "CODIGO;C;40;0",
                                           "LOJA;C;10;0",    "ESTOQUE;C;20;0",  "MOTIVO;C;60;0"};
// Written over a record's first byte to mark it deleted, as dBase tables do.
constexpr char kDeletedMark = '*';

// Local time as yyyy-mm-dd hh:mm:ss. History selects batches by a prefix of this text.
std::string Now() {
    const platform::LocalTime t = platform::CurrentClock().Now();
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                       t.minute, t.second);
}

// Text that stoull cannot read gives 0, which BatchesOf treats as no batch id.
std::uint64_t Number(const std::string& text) {
    try {
        return std::stoull(text);
    } catch (...) {
        return 0;
    }
}

// Unlike SplitCsvLine, this drops empty parts: "a,,b" gives a and b, and an empty text gives no
// parts, so a batch promising no formats reads back with none.
std::vector<std::string> SplitComma(const std::string& text) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        if (comma > at) parts.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return parts;
}

// Joins with a comma and a blank; used for log messages only.
std::string JoinComma(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Batch 42 gives LOTE000042.DBF; an id of more than six digits just makes the name longer.
std::string BatchTableName(std::uint64_t batch) { return fmt::format("LOTE{:06}.DBF", batch); }

// Whether the batch's records are in a table of its own, which goes when the batch is done.
bool IsOwnTable(const LedgerBatch& batch) {
    // Case is ignored in the comparison. An empty table name is never the batch's own.
    return !batch.table.empty() && platform::SameNameIgnoringCase(batch.table, BatchTableName(batch.id));
}

// Export files appear only whole, through a rename: a started export whose file is there finished.
bool ExportFileExists(const std::string& path) {
    // A path with no slash, or one ending in a slash, counts as missing; this covers an empty
    // started path too.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    return FileExistsInFolder(path.substr(0, slash), path.substr(slash + 1));
}

// A batch of the records of a scanned table from skip on.
LedgerBatch BatchOf(std::uint64_t id, const std::string& user, const CountScan& scan,
                    std::uint32_t skip, std::vector<std::string> formats, std::string table) {
    LedgerBatch batch;
    batch.id = id;
    batch.time = Now();
    batch.user = user;
    batch.records = scan.records;
    batch.skip = skip;
    batch.order = scan.order;
    // The hash and count cover only the records after skip. ExportTable later compares its
    // whole-table values against them.
    batch.content = ContentHash(scan, skip);
    batch.taken = TakenCount(scan, skip);
    batch.rejected = static_cast<std::uint32_t>(scan.rejected.size());
    batch.formats = std::move(formats);
    batch.table = std::move(table);
    return batch;
}

// The fields of a batch's B entry.
std::vector<std::string> EntryFields(const LedgerBatch& b) {
    // The field order must match what BatchesOf reads back: id, time, user, records, skip, order,
    // content, taken, rejected, formats, table, tag.
    return {std::to_string(b.id),     b.time,
            b.user,                   std::to_string(b.records),
            std::to_string(b.skip),   Hex64(b.order),
            Hex64(b.content),         std::to_string(b.taken),
            std::to_string(b.rejected), fmt::format("{}", fmt::join(b.formats, ",")),
            b.table,                  b.tag};
}

// One above the highest id of any batch, refused ones included, so ids are never reused. An empty
// ledger starts at 1.
std::uint64_t NextBatchId(const std::vector<LedgerBatch>& batches) {
    std::uint64_t last = 0;
    for (const LedgerBatch& batch : batches) last = std::max(last, batch.id);
    return last + 1;
}

}  // namespace

LedgerBatch::Export* LedgerBatch::Find(const std::string& format) {
    for (Export& e : exports)
        if (e.format == format) return &e;
    return nullptr;
}
const LedgerBatch::Export* LedgerBatch::Find(const std::string& format) const {
    return const_cast<LedgerBatch*>(this)->Find(format);
}

// Later entries naming a known id update that batch in ledger order, so a later X for a format
// overrides an earlier F for it.
std::vector<LedgerBatch> BatchesOf(const std::vector<LedgerEntry>& entries) {
    std::vector<LedgerBatch> batches;
    std::map<std::uint64_t, size_t> index;
    // A pointer into batches is used only within the same loop pass, before the next push_back
    // could move the vector's storage.
    auto batch_of = [&](const LedgerEntry& entry) -> LedgerBatch* {
        if (entry.fields.empty()) return nullptr;
        auto it = index.find(Number(entry.fields[0]));
        return it == index.end() ? nullptr : &batches[it->second];
    };
    for (const LedgerEntry& entry : entries) {
        const auto& f = entry.fields;
        if ((entry.kind == 'B' && f.size() >= 11) || (entry.kind == 'R' && f.size() >= 5)) {
            LedgerBatch batch;
            batch.id = Number(f[0]);
            // Id 0 (unreadable) is ignored, and so is a second opening of an id already seen: the
            // first opening wins.
            if (batch.id == 0 || index.count(batch.id)) continue;
            batch.time = f[1];
            batch.user = f[2];
            batch.records = static_cast<std::uint32_t>(Number(f[3]));
            if (entry.kind == 'R') {
                batch.refused = true;
                batch.refusal = f[4];
            } else {
                batch.skip = static_cast<std::uint32_t>(Number(f[4]));
                // An unreadable hash reads as 0.
                batch.order = ParseHex64(f[5]).value_or(0);
                batch.content = ParseHex64(f[6]).value_or(0);
                batch.taken = static_cast<std::uint32_t>(Number(f[7]));
                batch.rejected = static_cast<std::uint32_t>(Number(f[8]));
                batch.formats = SplitComma(f[9]);
                batch.table = f[10];
                // The tag is optional: an 11-field B entry gives a batch with no tag.
                if (f.size() > 11) batch.tag = f[11];
            }
            index[batch.id] = batches.size();
            batches.push_back(std::move(batch));
            continue;
        }
        LedgerBatch* batch = batch_of(entry);
        // Entries for unknown ids, and for refused batches, change nothing.
        if (!batch || batch->refused) continue;
        switch (entry.kind) {
            case 'P': batch->prepared = true; break;
            case 'C': batch->confirmed = true; break;
            case 'D': batch->done = true; break;
            case 'M':
                // From here on the batch's records are in the named table.
                if (f.size() >= 2) batch->table = f[1];
                break;
            case 'S':
            case 'X':
            // The first S, X or F entry for a format creates its export record; later ones update
            // it.
            case 'F': {
                if (f.size() < 3) break;
                LedgerBatch::Export* e = batch->Find(f[1]);
                if (!e) {
                    batch->exports.push_back({});
                    batch->exports.back().format = f[1];
                    e = &batch->exports.back();
                }
                if (entry.kind == 'S') {
                    // An export is under way to this target path, which may be empty.
                    e->started = f[2];
                } else if (entry.kind == 'X') {
                    // The record count field may be absent, and reads as empty then.
                    e->started.clear();
                    e->written = true;
                    e->file = f[2];
                    e->records = f.size() > 3 ? f[3] : "";
                    e->failure.clear();
                } else {
                    // F leaves written as it was and stores the failure text.
                    e->started.clear();
                    e->failure = f[2];
                }
                break;
            }
            default: break;  // a later version's entry
        }
    }
    return batches;
}

std::string CountBook::Folder() const { return context_.settings.dbase_folder; }

// Formats come in a fixed order (sdf, csv, dbf, save) as the settings switch them on. Each new
// batch stores this list as the formats it promises.
std::vector<std::string> CountBook::FormatsInUse() const {
    const SettingsValues& s = context_.settings;
    std::vector<std::string> formats;
    if (s.use_sdf) formats.push_back(kFormatSdf);
    if (s.use_csv) formats.push_back(kFormatCsv);
    if (s.use_dbase) formats.push_back(kFormatDbf);
    if (s.use_save_quadrant) formats.push_back(kFormatSave);
    return formats;
}

// Notes produced while opening the ledger go to the log.
std::unique_ptr<LedgerSession> CountBook::OpenLedger() {
    std::vector<std::string> notes;
    auto ledger = LedgerSession::Open(Folder(), &notes);
    for (const std::string& note : notes) context_.log.Append(note);
    return ledger;
}

// What only the engine knows (memo files, ciphers, its own header rules): the dBase folder's
// count table must read from its first record to its last. Empty when it does.
std::string CountBook::EngineReadFailure() {
    kestrel::TKestrelDataSet& data_set = context_.data_set;
    try {
        OpenTable(data_set, Folder(), kCountTable);
        // Last then First makes the engine read through the whole table; any exception's text
        // becomes the failure.
        data_set.Last();
        data_set.First();
        data_set.Close();
        return {};
    } catch (const std::exception& error) {
        // Closed on failure too, so the shared data set can be opened again.
        if (data_set.Active()) data_set.Close();
        return error.what();
    }
}

// Returns with taken false and a refusal text when the table cannot be used. Throws when renaming
// or marking an accepted table fails.
TakeInResult CountBook::TakeIn(const std::string& user, const std::string& tag) {
    auto ledger = OpenLedger();
    // Recover runs before the id and the prefix are chosen, so a batch a crash left unprepared is
    // already marked done.
    Recover(*ledger);
    const std::vector<LedgerBatch> batches = BatchesOf(ledger->Entries());
    const std::uint64_t id = NextBatchId(batches);
    TakeInResult result;
    result.batch = id;

    const std::string path = platform::ResolveCaseInsensitive(JoinPath(Folder(), kCountTable));
    std::string bytes;
    std::string failure;
    bool too_big = false;
    // A table that is too big and one that cannot be read give different texts. The engine check
    // runs only when the bytes were read.
    if (!platform::ReadWholeFile(path, kMaxLedgerBytes, &bytes, &too_big)) {
        failure = too_big ? "grande demais" : "não pode ser lida";
    } else {
        failure = EngineReadFailure();
    }

    // A handheld that names its batches says itself what it sends again: a batch of that name
    // already taken is acknowledged, never counted twice, and nothing it sends is a repeat of an
    // earlier table.
    if (!tag.empty()) {
        for (const LedgerBatch& batch : batches) {
            if (batch.prepared && batch.user == user && batch.tag == tag)
                return AcknowledgeAgain(batch, path, result);
        }
    }

    // The handheld's batch that it may still hold: its newest one taken, unless it was emptied
    // since. A batch taken over from an earlier version belongs to no user and may be anyone's.
    const LedgerBatch* prefix = nullptr;
    // The last matching batch in ledger order is kept, which is the newest one.
    if (tag.empty()) {
        for (const LedgerBatch& batch : batches)
            if (batch.prepared && batch.tag.empty() && (batch.user == user || batch.user.empty()))
                prefix = &batch;
    }
    // A confirmed batch means the handheld was emptied after it, so nothing now sent repeats it.
    if (prefix && prefix->confirmed) prefix = nullptr;

    CountScan scan;
    if (failure.empty()) {
        // The prefix's record count lets the scan report the order of that many leading records,
        // which is compared below with the prefix's stored order.
        scan = ScanCountTable(bytes, prefix ? prefix->records : 0);
        failure = scan.failure;
        // The handheld sends the table alone: memo contents would be lost with the exports.
        if (failure.empty() && scan.has_memo_fields &&
            !platform::Files().Exists(platform::ResolveCaseInsensitive(ChangeExtension(path, ".DBT"))) &&
            !platform::Files().Exists(platform::ResolveCaseInsensitive(ChangeExtension(path, ".FPT"))))
            failure = "um campo memo sem o arquivo de memos";
    }
    result.records = scan.records;
    if (!failure.empty()) {
        // A refusal opens and closes its batch in one R entry. The table stays where it is and
        // nothing is counted.
        ledger->Append('R', {std::to_string(id), Now(), user, std::to_string(scan.records), failure});
        result.refusal = "tabela " + std::string(kCountTable) + " recusada: " + failure;
        context_.log.Append("> Tabela " + path + " recusada: " + failure +
                            ". As contagens continuam no Palm.");
        return result;
    }

    // Example: the prefix batch had 120 records, and the new table has 150 whose first 120 match
    // its stored order, so skip is 120. Any mismatch gives 0, and the whole table is counted.
    const std::uint32_t skip =
        prefix && scan.order_at_prefix && *scan.order_at_prefix == prefix->order ? prefix->records
                                                                                  : 0;
    // Rejections inside the skipped prefix were handled with the earlier batch and are not set
    // aside again.
    std::erase_if(scan.rejected, [skip](const RejectedCount& r) { return r.record <= skip; });
    LedgerBatch batch = BatchOf(id, user, scan, skip, FormatsInUse(), BatchTableName(id));
    batch.tag = tag;
    // The B entry comes before the rename. A crash after it leaves a batch with no P entry, which
    // Recover removes together with its table.
    ledger->Append('B', EntryFields(batch));

    // The batch's own table: a later unload's CONTAGEM.DBF cannot replace it while it is owed.
    const std::string table_path = JoinPath(Folder(), batch.table);
    // SyncFolder makes the rename durable before Prepare writes into the renamed table.
    if (!platform::Files().Rename(path, table_path) || !platform::Files().SyncFolder(Folder()))
        throw std::runtime_error("Não foi possível renomear " + path + " para " + table_path);
    // Where the dBase folder is the application folder, the count table was the template too.
    if (platform::SameFolder(Folder(), context_.settings.application_folder))
        EnsureExchangeTables(Folder());
    // Prepare ends with the P entry; only from then on is an export owed for the batch.
    Prepare(*ledger, batch, bytes, scan);

    if (skip > 0)
        context_.log.Append(fmt::format(
            "> {} contagens já recebidas em um HotSync anterior (lote {}) foram desconsideradas.",
            skip, prefix->id));
    // taken_records and rejected come from the batch, so they leave out the skipped prefix.
    result.taken = true;
    result.skipped = skip;
    result.taken_records = batch.taken;
    result.rejected = batch.rejected;
    return result;
}

// Writes nothing to the ledger. The received table is deleted, and the result reports the earlier
// batch's id, with its record count given as both received and skipped.
TakeInResult CountBook::AcknowledgeAgain(const LedgerBatch& batch, const std::string& path,
                                         TakeInResult result) {
    // The copy just received goes; where the dBase folder is the application folder it was the
    // template too, which comes back empty.
    if (!platform::Files().Remove(path) || !platform::Files().SyncFolder(Folder()))
        throw std::runtime_error("Não foi possível apagar " + path);
    if (platform::SameFolder(Folder(), context_.settings.application_folder))
        EnsureExchangeTables(Folder());
    context_.log.Append(fmt::format(
        "> O lote {} do aparelho {} já foi recebido (lote {}): nenhuma contagem foi contada de novo.",
        batch.tag, batch.user, batch.id));
    result.taken = true;
    result.again = true;
    result.batch = batch.id;
    result.skipped = result.records = batch.records;
    return result;
}

void CountBook::Prepare(LedgerSession& ledger, const LedgerBatch& batch, const std::string& bytes,
                        const CountScan& scan) {
    const std::string table_path = JoinPath(Folder(), batch.table);
    std::vector<std::uint32_t> marks;
    // The list holds prefix records not already deleted, plus every rejected record. When it is
    // empty, the table is not opened.
    for (std::uint32_t i = 0; i < batch.skip; ++i)
        if (!scan.deleted[i]) marks.push_back(i + 1);
    for (const RejectedCount& rejected : scan.rejected) marks.push_back(rejected.record);
    if (!marks.empty()) {
        platform::OpenError error = platform::OpenError::kNone;
        auto file = platform::Files().Open(table_path, true, platform::ShareMode::kExclusive, &error);
        if (!file) throw std::runtime_error("Não foi possível abrir " + table_path);
        // The skipped prefix in one write, the rejected records one by one.
        if (batch.skip > 0) {
            // The prefix is copied from the received bytes and written back whole, with each
            // record's first byte set. Example: header 100, record length 40 and skip 3 write
            // bytes 100 to 219, with marks at 100, 140 and 180.
            std::string region = bytes.substr(scan.header_length,
                                              std::uint64_t{batch.skip} * scan.record_length);
            for (std::uint32_t i = 0; i < batch.skip; ++i)
                region[std::uint64_t{i} * scan.record_length] = kDeletedMark;
            if (!file->WriteAt(scan.header_length, region.data(), region.size()))
                throw std::runtime_error("Erro gravando " + table_path);
        }
        for (const RejectedCount& rejected : scan.rejected) {
            // Records are numbered from 1: record r starts at header_length + (r - 1) *
            // record_length.
            if (!file->WriteAt(scan.header_length +
                                   std::uint64_t{rejected.record - 1} * scan.record_length,
                               &kDeletedMark, 1))
                throw std::runtime_error("Erro gravando " + table_path);
        }
        if (!file->Flush() || !file->Close())
            throw std::runtime_error("Erro gravando " + table_path);
    }
    // The rejected rows are set aside before the P entry, so a batch reaches P only after
    // SetAsideRejected has returned.
    if (!scan.rejected.empty()) SetAsideRejected(batch.id, scan.rejected);
    ledger.Append('P', {std::to_string(batch.id)});
}

// REJEITADAS.DBF is written whole and renamed into place; the batch's records replace any it held
// from an attempt that a crash cut short.
void CountBook::SetAsideRejected(std::uint64_t batch, const std::vector<RejectedCount>& rejected) {
    const std::string path = JoinPath(Folder(), kRejectedTable);
    const std::string resolved = platform::ResolveCaseInsensitive(path);
    std::vector<std::vector<std::string>> rows;
    kestrel::TKestrelDataSet& data_set = context_.data_set;
    if (platform::Files().Exists(resolved)) {
        OpenTable(data_set, Folder(), kRejectedTable);
        for (data_set.First(); !data_set.Eof(); data_set.Next()) {
            std::vector<std::string> row;
            for (int i = 0; i < data_set.FieldCount(); ++i) row.push_back(data_set.Fields(i).AsString());
            // This batch's rows from an earlier attempt are dropped here and written again below;
            // rows with a different field count are dropped as well.
            if (row.size() == std::size(kRejectedFields) && Number(row[0]) != batch)
                rows.push_back(std::move(row));
        }
        data_set.Close();
    }
    for (const RejectedCount& r : rejected) {
        rows.push_back({std::to_string(batch), std::to_string(r.record), r.code, r.store,
                        r.quantity, r.reason});
        context_.log.Append(fmt::format(
            "> Registro {} separado em {}: {} (CODIGO \"{}\", LOJA \"{}\", ESTOQUE \"{}\").",
            r.record, kRejectedTable, r.reason, r.code, r.store, r.quantity));
    }
    const std::string temporary = TemporaryNameOf(path);
    // Built under a temporary name with the fixed fields, filled with the old rows and then the
    // new ones, and swapped in at the end.
    kestrel::CreateTable(temporary, "", kestrel::kFlavourFoxPro,
                         std::vector<std::string>(std::begin(kRejectedFields),
                                                  std::end(kRejectedFields)));
    {
        const std::string folder = FolderOf(temporary);
        const std::string name = temporary.substr(temporary.rfind('/') + 1);
        OpenTable(data_set, folder, name);
        for (const auto& row : rows) {
            data_set.Append();
            // Values are set as text by position, in kRejectedFields order.
            for (size_t i = 0; i < row.size(); ++i) data_set.Fields(static_cast<int>(i)).SetAsString(row[i]);
            data_set.Post();
        }
        data_set.Close();
    }
    ReplaceTableFile(temporary, resolved);
}

// Marks every prepared, not yet confirmed batch of exactly this user as emptied on the handheld,
// done batches included.
void CountBook::Confirm(const std::string& user) {
    auto ledger = OpenLedger();
    for (const LedgerBatch& batch : BatchesOf(ledger->Entries()))
        if (batch.prepared && !batch.confirmed && batch.user == user)
            ledger->Append('C', {std::to_string(batch.id)});
}

// Exports each prepared batch that has no D entry, in ledger order, using the formats chosen now.
// Returns whether any batch was owed, even if its export failed again.
bool CountBook::ExportOwed(bool announce) {
    auto ledger = OpenLedger();
    Recover(*ledger);
    bool owed = false;
    for (const LedgerBatch& batch : BatchesOf(ledger->Entries())) {
        if (!batch.prepared || batch.done) continue;
        owed = true;
        if (announce)
            context_.log.Append(fmt::format(
                "> Contagens recebidas e ainda não exportadas encontradas em {} (lote {}): "
                "exportando...",
                Folder(), batch.id));
        // With announce false no notice is logged here, and ExportBatch then logs only retries.
        ExportBatch(*ledger, batch, FormatsInUse(), announce);
    }
    return owed;
}

// Finishes what a crash interrupted, before anything else reads the ledger's batches.
void CountBook::Recover(LedgerSession& ledger) {
    // The take-over runs first, so its batches go through both passes below.
    TakeOverOldMarker(ledger);
    for (const LedgerBatch& batch : BatchesOf(ledger.Entries())) {
        // What remains opened with B but never reached P.
        if (batch.refused || batch.prepared || batch.done) continue;
        // Never ready: the handheld was not emptied and sends these counts again.
        const std::string table = JoinPath(Folder(), batch.table);
        if (IsOwnTable(batch) && platform::Files().Exists(table)) {
            platform::Files().Remove(table);
            platform::Files().SyncFolder(Folder());
        }
        ledger.Append('D', {std::to_string(batch.id)});
    }
    // The entries are reread so the D entries just written count. A prepared batch whose named
    // table is gone while its own table exists was renamed by MoveAside just before a crash cut
    // off its M entry; that M entry is written now.
    for (const LedgerBatch& batch : BatchesOf(ledger.Entries())) {
        if (!batch.prepared || batch.done || IsOwnTable(batch)) continue;
        const std::string own = JoinPath(Folder(), BatchTableName(batch.id));
        if (!platform::Files().Exists(JoinPath(Folder(), batch.table)) &&
            platform::Files().Exists(own))
            ledger.Append('M', {std::to_string(batch.id), BatchTableName(batch.id)});
    }
}

// The marker of earlier versions names counts received and not exported everywhere yet
// (CONTAGEM.DBF, with the formats done), and their copy kept while the handheld might send them
// again (EXPORTADA.DBF). Both become batches of the ledger, of no particular user; the marker goes
// last, so a crash before it only makes the take-over start again.
void CountBook::TakeOverOldMarker(LedgerSession& ledger) {
    const std::string marker = JoinPath(Folder(), kOldPendingMarker);
    const std::string copy = platform::ResolveCaseInsensitive(JoinPath(Folder(), kOldExportedCopy));
    const bool has_marker = platform::Files().Exists(marker);
    const bool has_copy = platform::Files().Exists(copy);
    if (!has_marker && !has_copy) return;
    context_.log.Append("> Marcador de contagens de uma versão anterior encontrado em " +
                        WithDelimiter(Folder()) + ": passado para o livro de contagens.");
    // Each call rereads the ledger for the next id, so the copy's batch and the marker's batch get
    // consecutive ids. A file that cannot be read or scanned gives no batch.
    auto take = [&](const std::string& path, const std::vector<std::string>& formats,
                    const std::string& table) -> std::optional<std::uint64_t> {
        std::string bytes;
        if (!platform::ReadWholeFile(path, kMaxLedgerBytes, &bytes)) return std::nullopt;
        const CountScan scan = ScanCountTable(bytes, 0);
        if (!scan.failure.empty()) return std::nullopt;
        LedgerBatch batch =
            BatchOf(NextBatchId(BatchesOf(ledger.Entries())), "", scan, 0, formats, table);
        // Prepare is never run on these batches, so no records are set aside.
        batch.rejected = 0;  // exported as the earlier version would have
        ledger.Append('B', EntryFields(batch));
        return batch.id;
    };
    if (has_copy) {
        // The copy becomes a batch with no formats and no table, prepared and done at once. Having
        // no user and no C entry, it can serve TakeIn as the prefix a handheld may send again.
        if (auto id = take(copy, {}, "")) {
            ledger.Append('P', {std::to_string(*id)});
            ledger.Append('D', {std::to_string(*id)});
        }
        // Removed even when no batch was made from it.
        platform::Files().Remove(copy);
    }
    if (has_marker) {
        std::string text;
        platform::ReadWholeFile(marker, 64 * 1024, &text);
        const std::string counts =
            platform::ResolveCaseInsensitive(JoinPath(Folder(), kCountTable));
        std::optional<std::uint64_t> id;
        // Without the count table there is no batch, but the marker is still removed below.
        if (platform::Files().Exists(counts))
            id = take(counts, FormatsInUse(), counts.substr(counts.rfind('/') + 1));
        if (id) {
            // Newlines become commas so that SplitComma yields the marker's lines. The first line
            // is the state; each later one is a format with an optional >path.
            std::replace(text.begin(), text.end(), '\n', ',');
            const std::vector<std::string> lines = SplitComma(text);
            for (size_t i = 1; i < lines.size(); ++i) {
                const size_t mark = lines[i].find('>');
                // A format with no path, or whose file exists, is recorded as written; the others
                // stay owed.
                if (mark == std::string::npos || ExportFileExists(lines[i].substr(mark + 1)))
                    ledger.Append('X', {std::to_string(*id), lines[i].substr(0, mark), "", ""});
            }
            // The state ESVAZIADO gives the batch a C entry.
            if (!lines.empty() && lines[0] == "ESVAZIADO")
                ledger.Append('C', {std::to_string(*id)});
            ledger.Append('P', {std::to_string(*id)});
        }
        platform::Files().Remove(marker);
    }
    platform::Files().SyncFolder(Folder());
}

// A batch still owed whose records are in CONTAGEM.DBF itself (taken over, or exported by the
// tool) moves to a table of its own before the next unload replaces CONTAGEM.DBF. The rename
// comes first; a crash before the M entry is found by the batch's table being missing.
void CountBook::MoveAside(LedgerSession& ledger, const LedgerBatch& batch) {
    const std::string from = JoinPath(Folder(), batch.table);
    const std::string to = JoinPath(Folder(), BatchTableName(batch.id));
    // A missing source means the rename already happened, so only the M entry is written.
    if (platform::Files().Exists(from)) {
        if (!platform::Files().Rename(from, to) || !platform::Files().SyncFolder(Folder()))
            throw std::runtime_error("Não foi possível renomear " + from + " para " + to);
    }
    ledger.Append('M', {std::to_string(batch.id), BatchTableName(batch.id)});
}

// Returns true when every owed format was written, and the batch is then finished. Otherwise its
// records move to the batch's own table, unless they are already there.
bool CountBook::ExportBatch(LedgerSession& ledger, const LedgerBatch& batch,
                            const std::vector<std::string>& wanted, bool announce) {
    const std::string id = std::to_string(batch.id);
    const SettingsValues& s = context_.settings;
    const std::string table = batch.table.empty() ? kCountTable : batch.table;
    std::vector<std::string> owed;
    // A format is owed only when it is both chosen now and promised by the batch. A promised
    // format the settings have since dropped does not hold the batch back.
    for (const char* format : kAllFormats) {
        const bool chosen = std::find(wanted.begin(), wanted.end(), format) != wanted.end();
        const bool promised = std::find(batch.formats.begin(), batch.formats.end(),
                                                 format) != batch.formats.end();
        if (!chosen || !promised) continue;
        const LedgerBatch::Export* e = batch.Find(format);
        if (e && e->written) continue;
        // A file found at the started path means that export finished before a crash; it is
        // recorded as written, with no record count.
        if (e && !e->started.empty() && ExportFileExists(e->started)) {
            ledger.Append('X', {id, format, e->started, ""});
            continue;
        }
        owed.push_back(format);
    }
    // Only unannounced runs that follow an earlier failure log the retry.
    const bool retry = !announce && std::any_of(batch.exports.begin(), batch.exports.end(),
                                   [](const auto& e) { return !e.failure.empty(); });
    if (retry && !owed.empty())
        context_.log.Append(fmt::format(
            "> Contagens do lote {} ainda não exportadas em {}: exportando...", batch.id,
            JoinComma(owed)));
    bool all = true;
    for (const std::string& format : owed) {
        std::optional<std::string> target;
        auto in = [](const std::string& folder, const std::optional<std::string>& name) {
            return name ? std::optional(JoinPath(folder, *name)) : std::nullopt;
        };
        // The target name is found before exporting and logged in the S entry, so that a file
        // found later at that path counts as written.
        if (format == kFormatSdf) target = in(s.sdf_folder, FindFreeExportName("IE", ".TXT", s.sdf_folder));
        if (format == kFormatCsv) target = in(s.csv_folder, FindFreeExportName("IE", ".CSV", s.csv_folder));
        if (format == kFormatDbf) target = in(Folder(), FindFreeExportName("IE", ".DBF", Folder()));
        if (format == kFormatSave)
            target = in(s.save_quadrant_folder, FindFreeSaveName(s.save_quadrant_folder));
        ledger.Append('S', {id, format, target.value_or("")});
        ExportOutcome outcome;
        try {
            if (format == kFormatSdf) outcome = operations_.ExportCountsSdf(Folder(), "IE", table);
            if (format == kFormatCsv) outcome = operations_.ExportCountsCsv(Folder(), "IE", table);
            if (format == kFormatDbf) outcome = operations_.ExportCountsDbf(Folder(), "IE", table);
            if (format == kFormatSave) outcome = operations_.ExportCountsSave(Folder(), table);
        } catch (const std::exception& error) {
            if (context_.data_set.Active()) context_.data_set.Close();
            context_.log.Append(std::string("> ") + error.what());
            outcome = {false, {}, 0, error.what()};
        }
        if (outcome.ok) {
            ledger.Append('X', {id, format, outcome.file, std::to_string(outcome.records)});
        } else {
            all = false;
            ledger.Append('F', {id, format, outcome.failure});
            context_.log.Append(fmt::format(
                "> Exportação {} do lote {} pendente: {} Será refeita no próximo HotSync ou ao "
                "ativar o suporte.",
                format, batch.id, outcome.failure));
        }
    }
    if (all) {
        Finish(ledger, batch);
    } else if (!IsOwnTable(batch)) {
        MoveAside(ledger, batch);
    }
    return all;
}

void CountBook::Finish(LedgerSession& ledger, const LedgerBatch& batch) {
    if (IsOwnTable(batch)) {
        const std::string table = JoinPath(Folder(), batch.table);
        if (platform::Files().Exists(table)) {
            // The newest batch's counts stay where a HotSync leaves them, as CONTAGEM.DBF.
            const bool newest = NextBatchId(BatchesOf(ledger.Entries())) == batch.id + 1;
            if (newest)
                platform::Files().Rename(table, JoinPath(Folder(), kCountTable));
            else
                platform::Files().Remove(table);
            platform::Files().SyncFolder(Folder());
        }
    }
    // D is written even when the table was already gone.
    ledger.Append('D', {std::to_string(batch.id)});
}

// Exit codes: 0 when all is written; 1 when there is nothing to do or some records were set aside;
// 2 when the table is missing or refused, or an export failed.
int CountBook::ExportTable(const std::vector<std::string>& formats, bool again) {
    auto ledger = OpenLedger();
    Recover(*ledger);
    const std::vector<std::string> wanted = formats.empty() ? FormatsInUse() : formats;
    const std::string path = platform::ResolveCaseInsensitive(JoinPath(Folder(), kCountTable));
    std::string bytes;
    if (!platform::ReadWholeFile(path, kMaxLedgerBytes, &bytes)) {
        context_.log.Append("> Arquivo " + path + " não encontrado!");
        return 2;
    }
    CountScan scan = ScanCountTable(bytes, 0);
    if (scan.failure.empty()) scan.failure = EngineReadFailure();
    if (!scan.failure.empty()) {
        context_.log.Append("> Tabela " + path + " recusada: " + scan.failure + ".");
        return 2;
    }
    const std::uint64_t content = ContentHash(scan, 0);
    const std::uint32_t taken = TakenCount(scan, 0);
    const std::vector<LedgerBatch> batches = BatchesOf(ledger->Entries());
    const LedgerBatch* known = nullptr;
    // The last prepared batch with the same content hash and taken count is taken to be this
    // table.
    for (const LedgerBatch& batch : batches)
        if (batch.prepared && batch.content == content && batch.taken == taken) known = &batch;

    if (known && !again) {
        std::vector<std::string> owed;
        for (const std::string& format : wanted) {
            const LedgerBatch::Export* e = known->Find(format);
            if (!e || !e->written) owed.push_back(format);
        }
        if (owed.empty()) {
            context_.log.Append(fmt::format(
                "> {} já foi exportada (lote {}) em {}: nada a exportar. Use --again para "
                "exportar de novo.",
                path, known->id, JoinComma(wanted)));
            return 1;
        }
        context_.log.Append(fmt::format("> {} (lote {}): exportando o que falta: {}.", path,
                                        known->id, JoinComma(owed)));
        LedgerBatch batch = *known;
        // A done batch's own table is gone, so the export reads the current file instead. The
        // formats narrow to the owed ones, so only those are tried.
        if (batch.done || batch.table.empty()) batch.table = path.substr(path.rfind('/') + 1);
        batch.formats = owed;
        return ExportBatch(*ledger, batch, owed, true) ? 0 : 2;
    }

    // A new tool batch is prepared against the count table itself and confirmed at once, since no
    // handheld holds it.
    const LedgerBatch batch = BatchOf(NextBatchId(batches), kToolUser, scan, 0, wanted,
                                      path.substr(path.rfind('/') + 1));
    ledger->Append('B', EntryFields(batch));
    Prepare(*ledger, batch, bytes, scan);
    ledger->Append('C', {std::to_string(batch.id)});
    const bool all = ExportBatch(*ledger, batch, wanted, true);
    if (!all) return 2;
    return batch.rejected > 0 ? 1 : 0;
}

// An empty date matches every batch. Each batch gives one line, followed by one line per export
// record: written, failing, or still under way.
std::vector<std::string> CountBook::History(const std::string& date) {
    auto ledger = OpenLedger();
    std::vector<std::string> lines;
    static const std::map<std::string, std::string> kNames = {
        {kFormatSdf, "SDF"}, {kFormatCsv, "CSV"}, {kFormatDbf, "DBF"}, {kFormatSave, "SAVE"}};
    for (const LedgerBatch& batch : BatchesOf(ledger->Entries())) {
        if (!batch.time.starts_with(date)) continue;
        const std::string head = fmt::format("Lote {}  {}  {}", batch.id, batch.time,
                                             batch.user.empty() ? "(versão anterior)" : batch.user);
        if (batch.refused) {
            lines.push_back(fmt::format("{}  {} registros  RECUSADA: {}", head, batch.records,
                                        batch.refusal));
            continue;
        }
        std::string state = !batch.prepared ? "não concluído (as contagens continuam no Palm)"
                            : batch.done    ? "exportado"
                                            : "exportação pendente";
        if (batch.prepared && batch.user != kToolUser)
            state += batch.confirmed ? ", Palm esvaziado" : ", Palm não esvaziado";
        lines.push_back(fmt::format("{}  {} registros: {} já recebidos antes, {} separados, {} "
                                    "tomados  {}",
                                    head, batch.records, batch.skip, batch.rejected, batch.taken,
                                    state));
        for (const LedgerBatch::Export& e : batch.exports) {
            const std::string name = kNames.count(e.format) ? kNames.at(e.format) : e.format;
            if (e.written)
                lines.push_back(fmt::format("   {}: {}{}", name, e.file,
                                            e.records.empty() ? "" : " (" + e.records + " registros)"));
            else if (!e.failure.empty())
                lines.push_back(fmt::format("   {}: PENDENTE: {}", name, e.failure));
            else
                lines.push_back(fmt::format("   {}: em andamento ({})", name, e.started));
        }
    }
    return lines;
}

}  // namespace qpc
