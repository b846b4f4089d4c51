// Same-day unification: per format in use, today's numbered export files (and the unified file of
// an earlier unification of the day) merged into the day's file numbered 00 (000000 for SAVE
// Quadrant). Text formats are concatenated line by line, empty lines dropped, every line ended by
// CR LF; dBase part tables are copied record by record, field by name, into a table shaped like
// the count table template. The files are merged in name order, so the unified file of an earlier
// run (number 00) comes first.
//
// Crash safety. One format is unified in four steps, each finished on disk before the next:
//   1. the work file (TEMP.SDF, TEMP.CSV, TEMP.DBF, TEMP.SVQ) is written from the files to merge
//      and synced;
//   2. the journal (the work file's name + ".LST") is written and synced: the names of the merged
//      part files with their identities (device, inode, size, modification time);
//   3. the work file is renamed over the unified file: the commit point;
//   4. the listed part files are deleted, then the journal.
// Wherever the process dies, the next unification of the format finds one of three states before
// it merges anything, and each puts every count line in exactly one file again:
//   - no journal: nothing was committed. The part files and the old unified file are untouched; a
//     stale work file is simply written over.
//   - journal and work file: died before the rename. Still nothing committed; the journal goes.
//   - journal, no work file: the rename happened, so the unified file holds every listed part's
//     lines. The listed parts still present are deleted, but only where the identity matches: a
//     later export that reused a freed number is another file and stays. Then the journal goes.
// The run then goes on as usual. Part files that could not be opened are never listed, so they
// stay for a later unification; the unified file itself, when unreadable, stops the format before
// anything is replaced.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "exchange/file_naming.h"
#include "exchange/output_file.h"
#include "exchange/table_access.h"
#include "exchange/text_util.h"
#include "platform/file_system.h"
#include "platform/folders.h"
#include "xbase/cursor/dataset.h"
#include "xbase/kestrel_errors.h"

namespace qpc {
namespace {

constexpr size_t kCopyBufferSize = size_t{1} << 20;
constexpr const char* kJournalSuffix = ".LST";

struct FormatPlan {
    const std::string& folder;
    std::string pattern;       // the part files, "*" any run of characters
    std::string work_name;     // TEMP.xxx
    std::string unified_name;  // number 00
};

// A merged part file as the journal records it.
struct MergedPart {
    std::string name;
    std::string identity;
};

std::string JournalPath(const FormatPlan& plan) {
    return JoinPath(plan.folder, plan.work_name + kJournalSuffix);
}

std::string CannotOpenLine(const FormatPlan& plan, const std::string& name) {
    return "> Arquivo " + WithDelimiter(plan.folder) + name + " não pode ser aberto!";
}

// Journal records: identity, NUL, name, NUL (names may hold any byte but NUL).
void WriteJournal(const FormatPlan& plan, const std::vector<MergedPart>& parts) {
    OutputFile journal;
    std::string path = JournalPath(plan);
    if (!journal.Create(path)) {
        throw kestrel::EKestrelError(fmt::format(kestrel::msg::kCannotCreate, path));
    }
    for (const MergedPart& part : parts) {
        journal.Write(part.identity);
        journal.Write(std::string_view("\0", 1));
        journal.Write(part.name);
        journal.Write(std::string_view("\0", 1));
    }
    journal.Commit();
}

std::vector<MergedPart> ReadJournal(const std::string& path) {
    std::vector<MergedPart> parts;
    platform::OpenError error = platform::OpenError::kNone;
    auto file = platform::Files().Open(path, false, platform::ShareMode::kShared, &error);
    if (!file) return parts;
    std::string bytes;
    std::vector<char> buffer(kCopyBufferSize);
    uint64_t offset = 0;
    for (int64_t got; (got = file->ReadAt(offset, buffer.data(), buffer.size())) > 0;) {
        bytes.append(buffer.data(), static_cast<size_t>(got));
        offset += static_cast<uint64_t>(got);
    }
    size_t at = 0;
    while (true) {
        size_t end_identity = bytes.find('\0', at);
        if (end_identity == std::string::npos) break;
        size_t end_name = bytes.find('\0', end_identity + 1);
        if (end_name == std::string::npos) break;
        parts.push_back({bytes.substr(end_identity + 1, end_name - end_identity - 1),
                         bytes.substr(at, end_identity - at)});
        at = end_name + 1;
    }
    return parts;
}

void DeleteMergedParts(const FormatPlan& plan, const std::vector<MergedPart>& parts) {
    for (const MergedPart& part : parts) {
        std::string path = JoinPath(plan.folder, part.name);
        if (platform::FileIdentity(path) == part.identity) platform::Files().Remove(path);
    }
    platform::SyncFolder(plan.folder);
}

// Finishes or drops what a unification that died left behind (see the comment at the top).
void Recover(const FormatPlan& plan) {
    std::string journal = JournalPath(plan);
    if (!platform::Files().Exists(journal)) return;
    std::string work = JoinPath(plan.folder, plan.work_name);
    if (!platform::Files().Exists(work)) DeleteMergedParts(plan, ReadJournal(journal));
    platform::Files().Remove(journal);
    platform::SyncFolder(plan.folder);
}

// Commits the work file as the unified file and removes the merged parts (steps 2 to 4).
void Commit(const FormatPlan& plan, const std::vector<MergedPart>& parts, bool table) {
    WriteJournal(plan, parts);
    std::string work = JoinPath(plan.folder, plan.work_name);
    std::string unified = JoinPath(plan.folder, plan.unified_name);
    if (table) {
        ReplaceTableFile(work, unified);
    } else {
        if (!platform::Files().Rename(work, unified)) {
            throw kestrel::EKestrelError(fmt::format(kestrel::msg::kRename, work));
        }
        platform::SyncFolder(plan.folder);
    }
    DeleteMergedParts(plan, parts);
    platform::Files().Remove(JournalPath(plan));
    platform::SyncFolder(plan.folder);
}

// Copies the non-empty lines of file to out, each ended by CR LF; returns their number. Every CR
// and every LF ends a line, so CR LF ends one line and the empty line between them is dropped.
int64_t CopyLines(platform::File& file, const std::string& path, OutputFile& out) {
    std::vector<char> buffer(kCopyBufferSize);
    uint64_t offset = 0;
    int64_t lines = 0;
    bool in_line = false;
    while (true) {
        int64_t got = file.ReadAt(offset, buffer.data(), buffer.size());
        if (got < 0) throw kestrel::EKestrelError(fmt::format(kestrel::msg::kRead, path));
        if (got == 0) break;
        offset += static_cast<uint64_t>(got);
        const char* data = buffer.data();
        size_t size = static_cast<size_t>(got);
        size_t run = 0;  // start of the bytes not yet written
        for (size_t i = 0; i < size; ++i) {
            if (data[i] != '\r' && data[i] != '\n') continue;
            if (i > run) {
                out.Write(std::string_view(data + run, i - run));
                in_line = true;
            }
            if (in_line) {
                out.Write("\r\n");
                ++lines;
                in_line = false;
            }
            run = i + 1;
        }
        if (size > run) {
            out.Write(std::string_view(data + run, size - run));
            in_line = true;
        }
    }
    if (in_line) {
        out.Write("\r\n");
        ++lines;
    }
    return lines;
}

// A failure of the unification: logged, and kept for the outcome.
void Fail(ExchangeContext& context, UnifyOutcome& outcome, const std::string& line) {
    context.log.Append(line);
    outcome.failures.push_back(line.starts_with("> ") ? line.substr(2) : line);
}

void UnifyText(ExchangeContext& context, const FormatPlan& plan, UnifyOutcome& outcome) {
    Recover(plan);
    OutputFile work;
    if (!work.CreateInPlace(JoinPath(plan.folder, plan.work_name))) {
        Fail(context, outcome, CannotOpenLine(plan, plan.work_name));
        return;
    }
    context.log.Append("> Unificando dados em " + WithDelimiter(plan.folder) + plan.unified_name);
    int64_t count = 0;
    std::vector<MergedPart> merged;
    for (const std::string& name : platform::FindEntries(plan.folder, plan.pattern)) {
        std::string path = JoinPath(plan.folder, name);
        std::optional<std::string> identity = platform::FileIdentity(path);
        platform::OpenError error = platform::OpenError::kNone;
        auto file = platform::Files().Open(path, false, platform::ShareMode::kShared, &error);
        if (!file || !identity) {
            Fail(context, outcome, CannotOpenLine(plan, name));
            // Replacing an unreadable unified file would lose the lines it holds.
            if (name == plan.unified_name) return;
            continue;
        }
        count += CopyLines(*file, path, work);
        file->Close();
        if (name != plan.unified_name) merged.push_back({name, *identity});
    }
    work.Commit();
    context.log.Append("   Unificação de " + std::to_string(count) + " registros concluída!");
    Commit(plan, merged, false);
    outcome.files.push_back(JoinPath(plan.folder, plan.unified_name));
    outcome.records += count;
}

// Opens a part table; false (reported) when it cannot be opened.
bool OpenPart(ExchangeContext& context, const FormatPlan& plan, const std::string& name,
              UnifyOutcome& outcome) {
    try {
        OpenTable(context.part_data_set, plan.folder, name);
    } catch (const kestrel::EKestrelError&) {
    } catch (const kestrel::EDatabaseError&) {
    }
    if (context.part_data_set.Active()) {
        ReadAheadOn(context.part_data_set);
        return true;
    }
    Fail(context, outcome, CannotOpenLine(plan, name));
    return false;
}

// Appends every record of the open part table to the work table, field by name; returns how many
// were stored. A record that cannot be copied is reported and left out.
int64_t CopyRecords(ExchangeContext& context, UnifyOutcome& outcome) {
    kestrel::TKestrelDataSet& work = context.data_set;
    kestrel::TKestrelDataSet& part = context.part_data_set;
    std::vector<kestrel::TKestrelField*> sources;
    for (int i = 0; i < work.FieldCount(); ++i) {
        sources.push_back(part.FindField(work.Fields(i).FieldName()));
    }
    int64_t count = 0;
    for (part.First(); !part.Eof(); part.Next()) {
        try {
            work.Insert();
            for (int i = 0; i < work.FieldCount(); ++i) {
                kestrel::TKestrelField& target = work.Fields(i);
                // A field the part table lacks raises the cursor's "not found" error here.
                kestrel::TKestrelField& source = sources[static_cast<size_t>(i)]
                                                     ? *sources[static_cast<size_t>(i)]
                                                     : part.FieldByName(target.FieldName());
                target.SetAsVariant(source.AsVariant());
            }
            work.Post();
            ++count;
        } catch (const kestrel::EKestrelError& e) {
            Fail(context, outcome, std::string("> ") + e.what());
            if (work.State() == kestrel::TxbDataSetState::kInsert) work.Cancel();
        } catch (const kestrel::EDatabaseError& e) {
            Fail(context, outcome, std::string("> ") + e.what());
            if (work.State() == kestrel::TxbDataSetState::kInsert) work.Cancel();
        }
    }
    return count;
}

void UnifyTables(ExchangeContext& context, const FormatPlan& plan, UnifyOutcome& outcome) {
    Recover(plan);
    kestrel::TKestrelDataSet& work = context.data_set;
    OpenTable(work, context.settings.application_folder, kCountTable);
    platform::MakeFolders(plan.folder);
    std::string work_path = JoinPath(plan.folder, plan.work_name);
    work.CopyFile(work_path, "");
    OpenTable(work, plan.folder, plan.work_name);
    work.Zap();
    if (!work.Active()) {
        Fail(context, outcome, CannotOpenLine(plan, plan.work_name));
        return;
    }
    context.log.Append("> Unificando dados em " + WithDelimiter(plan.folder) + plan.unified_name);
    int64_t count = 0;
    std::vector<MergedPart> merged;
    for (const std::string& name : platform::FindEntries(plan.folder, plan.pattern)) {
        std::string path = JoinPath(plan.folder, name);
        std::optional<std::string> identity = platform::FileIdentity(path);
        if (!identity || !OpenPart(context, plan, name, outcome)) {
            if (!identity) Fail(context, outcome, CannotOpenLine(plan, name));
            if (name == plan.unified_name) {
                work.Close();
                platform::Files().Remove(work_path);
                return;
            }
            continue;
        }
        count += CopyRecords(context, outcome);
        context.part_data_set.Close();
        if (name != plan.unified_name) merged.push_back({name, *identity});
    }
    work.Close();
    context.log.Append("   Unificação de " + std::to_string(count) + " registros concluída!");
    Commit(plan, merged, true);
    outcome.files.push_back(JoinPath(plan.folder, plan.unified_name));
    outcome.records += count;
}

}  // namespace

UnifyOutcome UnifyDayFiles(ExchangeContext& context) {
    UnifyOutcome outcome;
    const SettingsValues& settings = context.settings;
    kestrel::TxbDate today = Today();
    std::string day = "IE" + MonthDayCode(today);
    std::string save_code = SaveDateCode(today);
    if (settings.use_sdf) {
        UnifyText(context, {settings.sdf_folder, day + "*.TXT", "TEMP.SDF", day + "00.TXT"},
                  outcome);
    }
    if (settings.use_csv) {
        UnifyText(context, {settings.csv_folder, day + "*.CSV", "TEMP.CSV", day + "00.CSV"},
                  outcome);
    }
    if (settings.use_dbase) {
        UnifyTables(context, {settings.dbase_folder, day + "*.DBF", "TEMP.DBF", day + "00.DBF"},
                    outcome);
    }
    if (settings.use_save_quadrant) {
        UnifyText(context, {settings.save_quadrant_folder, "IN*" + save_code, "TEMP.SVQ",
                            "IN000000" + save_code},
                  outcome);
    }
    return outcome;
}

}  // namespace qpc
