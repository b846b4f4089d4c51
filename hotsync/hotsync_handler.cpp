/*
 * Runs one HotSync as a series of control status events. Each event builds a fresh Exchange over
 * the shared HotSyncHandler, so whatever must last from one event to the next lives in
 * HotSyncState: the handheld folder, counts_received and the paths asked for. Start picks the
 * handheld folder and asks for the request table. Succeeded dispatches on the finished command's
 * upper-cased file name, either serving the request or taking in counts. Failed deletes a partial
 * file only when this HotSync asked for it. End exports what counts_received says arrived. Count
 * steps go through a CountBook made on demand.
 */
#include "hotsync/hotsync_handler.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "exchange/count_book.h"
#include "exchange/file_naming.h"
#include "exchange/text_util.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/folders.h"
#include "platform/scope_exit.h"
#include "platform/windows_env.h"
#include "settings/settings_file.h"
#include "xbase/cursor/dataset.h"

namespace qpc {
namespace {

namespace fs = std::filesystem;

// A control that keeps returning users is stopped here rather than hanging the window.
constexpr int kMaxHotSyncUsers = 100000;

constexpr const char* kSentEnding = " enviado ao Palm com sucesso.";
// The received ending closes with a blank, so received-file lines carry a trailing space, and the
// tests compare whole lines.
constexpr const char* kReceivedEnding = " recebido do Palm com sucesso. ";
constexpr const char* kSendFailed = "Falha enviando ao Palm o arquivo ";
constexpr const char* kReceiveFailed = "Falha recebendo do Palm o arquivo ";
constexpr const char* kUnifyNotice =
    "> Contagens descarregadas hoje serão unificadas ao desativar o suporte!";
constexpr const char* kClosingLine =
    "> Sincronização encerrada. Aguardando um \"novo\" HotSync® ...";

// Both send kinds count as a send, for the log text and for confirming an emptied count table.
bool IsSend(std::int32_t cmd_type) {
    return cmd_type == kCmdSend || cmd_type == kCmdSendOther;
}

// The file-name part of a path written with either delimiter.
std::string FileNamePart(const std::string& path) {
    // Either delimiter is taken, so "C:\a\CONTAGEM.DBF" and "/a/CONTAGEM.DBF" both give
    // "CONTAGEM.DBF". A path with neither delimiter is returned whole.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder name that stays one folder below the root.
bool IsPlainFolderName(const std::string& name) {
    // An empty name passes, because the loop never runs. The handheld folder then becomes root +
    // "//" + the subfolder.
    if (name == "." || name == "..") return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Refuses any delimiter and any control byte (below 0x20, or 0x7F). Bytes from 0x80 up, as
        // in accented names, are allowed.
        if (c == '/' || c == '\\' || byte < ' ' || byte == 0x7F) return false;
    }
    return true;
}

// The name as it may be shown in the log: control characters as "?".
std::string Printable(const std::string& text) {
    std::string shown = text;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = '?';
    return shown;
}

// Lives for one event only, over references into the HotSyncHandler. It keeps no data of its own
// beyond context_, so anything later events need is written to h_.state.
class Exchange {
  public:
    explicit Exchange(HotSyncHandler& h) : h_(h) {}

    void Start() {
        // The start is logged before the folder is chosen, so a failure to create the folder
        // follows this line in the log.
        h_.log.Append("> Iniciando sincronização do Palm " + h_.control.PilotUserName() + "...");
        const std::string root = HandheldRoot();
        // An empty user folder (refused, unmatched or disabled) does not stop the start; the
        // folder becomes root + "//SatFormsEE".
        const std::string user_folder = UserFolderName(h_.state, h_.control, h_.log);
        h_.state.handheld_folder = root + "/" + user_folder + "/" + kHandheldSubfolder;
        // The exception ends this event before any receive is asked for; the caller logs it.
        if (!platform::MakeFolders(h_.state.handheld_folder))
            throw std::runtime_error("Não foi possível criar a pasta " + h_.state.handheld_folder);
        // Cleared before the first Receive, so only this HotSync's requests count when a failed
        // receive is cleaned up.
        h_.state.receive_paths.clear();
        Receive(JoinPath(h_.state.handheld_folder, kRequestTable));
        // Reset at each start, so End exports only when counts were taken during this HotSync.
        h_.state.counts_received = false;
    }

    void Succeeded() {
        const std::int32_t type = h_.control.CmdType();
        const std::string file = h_.control.CmdFilename();
        const char* ending = IsSend(type)          ? kSentEnding
                             : type == kCmdReceive ? kReceivedEnding
                                                   : "";
        h_.log.Append("> Arquivo " + file + ending);
        // Compared upper-cased and without its folder, so "comunica.dbf" reported from any folder
        // is served as the request table.
        const std::string name = platform::AsciiUpper(FileNamePart(file));
        // The empty count table is on the handheld: the counts it held are only here now.
        if (IsSend(type) && name == kCountTable && h_.state.counts_received)
            Book().Confirm(h_.control.PilotUserName());
        // Sends, once any confirmation above is done, and unknown types only log. Among receives,
        // only the request and count tables lead anywhere.
        if (type != kCmdReceive) return;
        if (name == kRequestTable) {
            ServeRequest();
        } else if (name == kCountTable) {
            TakeInCounts();
        }
    }

    void Failed() {
        const std::int32_t type = h_.control.CmdType();
        const std::string file = h_.control.CmdFilename();
        // Unknown command types log just "> " + file + ".", with no text between.
        const char* text = IsSend(type) ? kSendFailed : type == kCmdReceive ? kReceiveFailed : "";
        // The partial file is removed before the failure is logged.
        if (type == kCmdReceive) DeleteIncompleteReceive(file);
        h_.log.Append(std::string("> ") + text + file + ".");
    }

    void End() {
        // Only counts taken in this HotSync are exported here. Counts owed from earlier HotSyncs
        // are handled by ExportWaitingCounts.
        if (h_.state.counts_received) {
            Book().ExportOwed();
            if (h_.settings.unify_same_day) h_.log.Append(kUnifyNotice);
        }
        h_.log.Append("");
        h_.log.Append(kClosingLine);
        h_.log.Append("");
    }

  private:
    // A new ledger for each use, over the same context and exchange, so the ledger keeps nothing
    // between calls here.
    CountBook Book() { return CountBook(context_, h_.exchange); }

    void Send(const std::string& path) {
        // Every transfer uses the same creator, library, option and version constants; the tests
        // check these on each request.
        h_.control.SendFile(path, kCreatorCode, kLibraryName, kTransferOption, kApplVersionMajor,
                            kApplVersionMinor);
    }
    void Receive(const std::string& path) {
        // Recorded before the control is asked, so the path is known to DeleteIncompleteReceive
        // whenever the failure is reported.
        h_.state.receive_paths.push_back(path);
        h_.control.ReceiveFile(path, kCreatorCode, kLibraryName, kTransferOption, kApplVersionMajor,
                               kApplVersionMinor);
    }

    // Reads the request table's operation; marks it served unless it is an unload, whose request
    // is marked only once its counts were taken.
    std::string ReadRequest(bool mark_unload) {
        kestrel::TKestrelDataSet& data_set = h_.data_set;
        std::string operation;
        // The closer runs on every way out, including an exception from Open or FieldByName, so
        // the dataset is left closed after each event.
        platform::ScopeExit closer{[&data_set] {
            if (data_set.Active()) data_set.Close();
        }};
        // An open dataset is closed first, since it must be pointed at the handheld folder's
        // request table.
        if (data_set.Active()) data_set.Close();
        data_set.SetDatabaseName(h_.state.handheld_folder);
        data_set.SetTableName(kRequestTable);
        data_set.Open();
        // An empty table yields an empty operation and is not marked, so it goes back byte for
        // byte as received.
        if (!data_set.IsEmpty()) {
            // Trailing blanks are removed before upper-casing. "d" and "d " thus count as "D",
            // while " c" (leading blank) or "CD" match no operation.
            operation = platform::AsciiUpper(
                platform::TrimBlanksRight(data_set.FieldByName("OPERACAO").AsString()));
            // With mark_unload false, "C", "X", "" and any other text are marked served, and "D"
            // is left for TakeInCounts.
            if (operation != "D" || mark_unload) MarkServed();
        }
        return operation;
    }

    void ServeRequest() {
        const std::string operation = ReadRequest(false);
        const std::string& dbase = h_.settings.dbase_folder;
        if (operation == "C") {
            h_.log.Append("> Carga de arquivos solicitada pelo usuário...");
            // The import comes before the send, so the product table sent is the one just imported
            // into the dBase folder.
            h_.exchange.ImportProducts(dbase, kProductSortKey, kProductTable);
            Send(JoinPath(dbase, kProductTable));
        } else if (operation == "D") {
            h_.log.Append("> Descarga de arquivos solicitada pelo usuário...");
            // Exports still owed go first, while nothing else happens in the folder.
            ExportWaitingCounts(context_, h_.exchange);
            // The counts come into the dBase folder, not the handheld folder. Their successful
            // receive reaches TakeInCounts through Succeeded.
            Receive(JoinPath(dbase, kCountTable));
        } else {
            h_.log.Append("> Nenhuma operação solicitada pelo usuário!");
        }
        // Sent on every branch and queued last, so the handheld always gets its request table
        // back, marked or not.
        Send(JoinPath(h_.state.handheld_folder, kRequestTable));
    }

    // An error here is only logged: the operation already read is still carried out.
    void MarkServed() {
        kestrel::TKestrelDataSet& data_set = h_.data_set;
        try {
            // Edit, set both fields, Post, on the dataset ReadRequest opened. ReadRequest's closer
            // closes it afterwards either way. A request table without ARQUIVO fails here.
            data_set.Edit();
            data_set.FieldByName("OPERACAO").SetAsString("X");
            data_set.FieldByName("ARQUIVO").SetAsString("*");
            data_set.Post();
        } catch (const std::exception& error) {
            h_.log.Append(std::string("> ") + error.what());
            try {
                // Cancel can throw too; that error is dropped so that the first error stays the
                // one logged.
                data_set.Cancel();
            } catch (...) {
                // The dataset is closed next in any case.
            }
        }
    }

    void TakeInCounts() {
        // The ledger decides from the user name and the control's batch tag. A refusal leaves
        // counts_received false, so End exports nothing for this receive.
        const TakeInResult taken =
            Book().TakeIn(h_.control.PilotUserName(), h_.control.CountBatchTag());
        if (!taken.taken) {
            // The handheld keeps its counts and its request: nothing is emptied or marked.
            h_.control.ReportRefusal(taken.refusal);
            return;
        }
        h_.state.counts_received = true;
        // The request table goes back after this event: marked now, it tells the handheld that
        // the unload was served.
        ReadRequest(true);
        // counts_received is already set. If this throws, the event ends, the empty table is never
        // sent, and End still exports the counts taken.
        h_.exchange.PrepareEmptyTable(h_.state.handheld_folder, kCountTable);
        Send(JoinPath(h_.state.handheld_folder, kCountTable));
    }

    // Only a file this HotSync asked to receive is deleted, never a path the control made up.
    void DeleteIncompleteReceive(const std::string& file) {
        // Both sides are normalised lexically. "folder/./COMUNICA.DBF" matches the asked path,
        // while "folder/../x/../COMUNICA.DBF" becomes a path in the parent folder and is left
        // alone.
        const fs::path given = fs::path(file).lexically_normal();
        for (const std::string& asked : h_.state.receive_paths) {
            if (fs::path(asked).lexically_normal() != given) continue;
            std::error_code error;
            // symlink_status does not follow links, so only a regular file at that path is
            // removed. Errors land in error and are not reported.
            if (fs::is_regular_file(fs::symlink_status(given, error))) fs::remove(given, error);
            return;
        }
    }

    HotSyncHandler& h_;
    // Both dataset slots receive the same data_set. This member is initialised after h_ because
    // members initialise in declaration order.
    ExchangeContext context_{h_.data_set, h_.data_set, h_.settings, h_.log};
};

}  // namespace

void HotSyncHandler::SFrmAX521HotSyncStatus(std::int32_t status_code, std::int32_t param) {
    Exchange exchange(*this);
    switch (status_code) {
        case kHotSyncStarted:
            exchange.Start();
            break;
        case kCommandFinished:
            // Any param other than kCommandSucceeded is treated as a failure; the tests use 0 and
            // 7.
            if (param == kCommandSucceeded) {
                exchange.Succeeded();
            } else {
                exchange.Failed();
            }
            break;
        case kHotSyncEnded:
            exchange.End();
            break;
        // Other status codes, such as 0, 4 and -1 in the tests, log nothing.
        default:
            break;
    }
}

std::string UserFolderName(HotSyncState& state, TSFrmAX52& control, Log& log) {
    if (!control.Enabled()) return "";
    // A count of zero or less from the first call means no users, and the user part is left empty.
    if (control.GetFirstUser(state.user_id, state.user_name, state.user_folder, state.user_flags) <=
        0)
        return "";
    const std::string pilot_user = control.PilotUserName();
    // Counting starts at 1 because the first user is already read. Names are compared exactly, so
    // "joana" does not match "Joana". The loop gives up at kMaxHotSyncUsers or when the
    // enumeration ends.
    for (int users = 1; state.user_name != pilot_user; ++users) {
        if (users >= kMaxHotSyncUsers ||
            control.GetNextUser(state.user_id, state.user_name, state.user_folder,
                                state.user_flags) <= 0)
            return "";
    }
    // Trimming comes before the check: in the tests " JoanaF " becomes "JoanaF", while "a\nb",
    // with the control character inside, is still refused.
    const std::string name(platform::TrimControl(state.user_folder));
    if (!IsPlainFolderName(name)) {
        log.Append("> Pasta do usuário \"" + Printable(name) + "\" recusada: nome inválido.");
        return "";
    }
    return name;
}

std::string HandheldRoot() {
    const std::string drive = platform::DriveC();
    for (const char* folder : {"Pilot", "Palm"}) {
        // Each candidate is resolved case-insensitively on drive C, and the first existing folder
        // wins, Pilot before Palm.
        const std::string root = platform::ResolveCaseInsensitive(drive + "/" + folder);
        if (platform::FolderExists(root)) return root;
    }
    return platform::TempFolder();
}

bool ExportWaitingCounts(ExchangeContext& context, ExchangeOperations& exchange) {
    return CountBook(context, exchange).ExportOwed(true);
}

}  // namespace qpc
