#include "hotsync/hotsync_handler.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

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
constexpr const char* kReceivedEnding = " recebido do Palm com sucesso. ";
constexpr const char* kSendFailed = "Falha enviando ao Palm o arquivo ";
constexpr const char* kReceiveFailed = "Falha recebendo do Palm o arquivo ";
constexpr const char* kUnifyNotice =
    "> Contagens descarregadas hoje serão unificadas ao desativar o suporte!";
constexpr const char* kClosingLine =
    "> Sincronização encerrada. Aguardando um \"novo\" HotSync® ...";

bool IsSend(std::int32_t cmd_type) {
    return cmd_type == kCmdSend || cmd_type == kCmdSendOther;
}

// The file-name part of a path written with either delimiter.
std::string FileNamePart(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder name that stays one folder below the root.
bool IsPlainFolderName(const std::string& name) {
    if (name == "." || name == "..") return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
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

// The marker is written durably: a crash right after it must still find it.
void WriteMarker(const SettingsValues& settings, Log& log) {
    PendingCounts received;
    received.exists = true;
    if (!WritePendingCounts(settings.dbase_folder, received))
        log.Append("> Não foi possível gravar " +
                   JoinPath(settings.dbase_folder, kPendingCountsMarker) + ".");
}

// The exports of the synchronisation end, in their fixed order, each recorded in the marker as it
// is done (a restart goes on with the ones still missing); then the marker removed. Before each
// export the marker also names the file it is about to write: a crash after that file was renamed
// into place but before the marker said so must not export the counts a second time.
void ExportCounts(const SettingsValues& settings, ExchangeOperations& exchange) {
    const std::string& folder = settings.dbase_folder;
    PendingCounts pending = ReadPendingCounts(folder);
    auto run = [&](bool in_use, const char* format, const std::optional<std::string>& file,
                   auto&& export_counts) {
        if (!in_use || pending.Exported(format)) return;
        if (pending.exists && file) {
            pending.started_format = format;
            pending.started_file = *file;
            WritePendingCounts(folder, pending);
        }
        export_counts();
        pending.started_format.clear();
        pending.started_file.clear();
        pending.exported.emplace_back(format);
        if (pending.exists) WritePendingCounts(folder, pending);
    };
    // The path each export will write: the first free name, found the same way the export finds it.
    auto in = [](const std::string& repository, const std::optional<std::string>& name) {
        return name ? std::optional(JoinPath(repository, *name)) : std::nullopt;
    };
    auto next_export = [&](bool in_use, const char* extension, const std::string& repository) {
        return in_use ? in(repository, FindFreeExportName(kExportPrefix, extension, repository))
                      : std::nullopt;
    };
    const std::string& save_folder = settings.save_quadrant_folder;
    run(settings.use_sdf, kFormatSdf, next_export(settings.use_sdf, ".TXT", settings.sdf_folder),
        [&] { exchange.ExportCountsSdf(folder, kExportPrefix, kCountTable); });
    run(settings.use_csv, kFormatCsv, next_export(settings.use_csv, ".CSV", settings.csv_folder),
        [&] { exchange.ExportCountsCsv(folder, kExportPrefix, kCountTable); });
    run(settings.use_dbase, kFormatDbf, next_export(settings.use_dbase, ".DBF", folder),
        [&] { exchange.ExportCountsDbf(folder, kExportPrefix, kCountTable); });
    run(settings.use_save_quadrant, kFormatSave,
        settings.use_save_quadrant ? in(save_folder, FindFreeSaveName(save_folder)) : std::nullopt,
        [&] { exchange.ExportCountsSave(folder, kCountTable); });
    FinishPendingCounts(folder);
}

class Exchange {
  public:
    explicit Exchange(HotSyncHandler& h) : h_(h) {}

    void Start() {
        h_.log.Append("> Iniciando sincronização do Palm " + h_.control.PilotUserName() + "...");
        const std::string root = HandheldRoot();
        const std::string user_folder = UserFolderName(h_.state, h_.control, h_.log);
        h_.state.handheld_folder = root + "/" + user_folder + "/" + kHandheldSubfolder;
        if (!platform::MakeFolders(h_.state.handheld_folder))
            throw std::runtime_error("Não foi possível criar a pasta " + h_.state.handheld_folder);
        h_.state.receive_paths.clear();
        Receive(JoinPath(h_.state.handheld_folder, kRequestTable));
        h_.state.counts_received = false;
        h_.state.counts_exported = false;
    }

    void Succeeded() {
        const std::int32_t type = h_.control.CmdType();
        const std::string file = h_.control.CmdFilename();
        const char* ending = IsSend(type)          ? kSentEnding
                             : type == kCmdReceive ? kReceivedEnding
                                                   : "";
        h_.log.Append("> Arquivo " + file + ending);
        const std::string name = platform::AsciiUpper(FileNamePart(file));
        // The empty count table is on the handheld: the counts it held are only here now.
        if (IsSend(type) && name == kCountTable) HandheldCountsEmptied(h_.settings.dbase_folder);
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
        const char* text = IsSend(type) ? kSendFailed : type == kCmdReceive ? kReceiveFailed : "";
        if (type == kCmdReceive) DeleteIncompleteReceive(file);
        h_.log.Append(std::string("> ") + text + file + ".");
    }

    void End() {
        if (h_.state.counts_received) {
            if (!h_.state.counts_exported) ExportCounts(h_.settings, h_.exchange);
            if (h_.settings.unify_same_day) h_.log.Append(kUnifyNotice);
        }
        h_.log.Append("");
        h_.log.Append(kClosingLine);
        h_.log.Append("");
    }

  private:
    void Send(const std::string& path) {
        h_.control.SendFile(path, kCreatorCode, kLibraryName, kTransferOption, kApplVersionMajor,
                            kApplVersionMinor);
    }
    void Receive(const std::string& path) {
        h_.state.receive_paths.push_back(path);
        h_.control.ReceiveFile(path, kCreatorCode, kLibraryName, kTransferOption, kApplVersionMajor,
                               kApplVersionMinor);
    }

    void ServeRequest() {
        kestrel::TKestrelDataSet& data_set = h_.data_set;
        std::string operation;
        {
            platform::ScopeExit closer{[&data_set] {
                if (data_set.Active()) data_set.Close();
            }};
            if (data_set.Active()) data_set.Close();
            data_set.SetDatabaseName(h_.state.handheld_folder);
            data_set.SetTableName(kRequestTable);
            data_set.Open();
            if (!data_set.IsEmpty()) {
                operation = platform::AsciiUpper(
                    platform::TrimBlanksRight(data_set.FieldByName("OPERACAO").AsString()));
                MarkServed();
            }
        }
        const std::string& dbase = h_.settings.dbase_folder;
        if (operation == "C") {
            h_.log.Append("> Carga de arquivos solicitada pelo usuário...");
            h_.exchange.ImportProducts(dbase, kProductSortKey, kProductTable);
            Send(JoinPath(dbase, kProductTable));
        } else if (operation == "D") {
            h_.log.Append("> Descarga de arquivos solicitada pelo usuário...");
            // Counts still waiting in the dBase folder would be overwritten by this receive.
            ExportWaitingCounts(h_.settings, h_.log, h_.exchange);
            Receive(JoinPath(dbase, kCountTable));
        } else {
            h_.log.Append("> Nenhuma operação solicitada pelo usuário!");
        }
        Send(JoinPath(h_.state.handheld_folder, kRequestTable));
    }

    // An error here is only logged: the operation already read is still carried out.
    void MarkServed() {
        kestrel::TKestrelDataSet& data_set = h_.data_set;
        try {
            data_set.Edit();
            data_set.FieldByName("OPERACAO").SetAsString("X");
            data_set.FieldByName("ARQUIVO").SetAsString("*");
            data_set.Post();
        } catch (const std::exception& error) {
            h_.log.Append(std::string("> ") + error.what());
            try {
                data_set.Cancel();
            } catch (...) {
                // The dataset is closed next in any case.
            }
        }
    }

    void TakeInCounts() {
        h_.state.counts_received = true;
        // A handheld that was never told its counts were taken sends them again.
        const int dropped = DropCountsExportedBefore(h_.data_set, h_.settings.dbase_folder);
        if (dropped > 0)
            h_.log.Append("> " + std::to_string(dropped) +
                          " contagens recebidas de novo e já exportadas foram desconsideradas.");
        WriteMarker(h_.settings, h_.log);
        // Emptying the handheld folder's count table would empty the counts just received when
        // they are the same file: they are exported first.
        if (platform::SameFolder(h_.state.handheld_folder, h_.settings.dbase_folder)) {
            ExportCounts(h_.settings, h_.exchange);
            h_.state.counts_exported = true;
        }
        h_.exchange.PrepareEmptyTable(h_.state.handheld_folder, kCountTable);
        Send(JoinPath(h_.state.handheld_folder, kCountTable));
    }

    // Only a file this HotSync asked to receive is deleted, never a path the control made up.
    void DeleteIncompleteReceive(const std::string& file) {
        const fs::path given = fs::path(file).lexically_normal();
        for (const std::string& asked : h_.state.receive_paths) {
            if (fs::path(asked).lexically_normal() != given) continue;
            std::error_code error;
            if (fs::is_regular_file(fs::symlink_status(given, error))) fs::remove(given, error);
            return;
        }
    }

    HotSyncHandler& h_;
};

}  // namespace

void ExchangeCalls::ImportProducts(const std::string& folder, const std::string& sort_key,
                                   const std::string& table) {
    qpc::ImportProducts(context_, folder, sort_key, table);
}
void ExchangeCalls::PrepareEmptyTable(const std::string& folder, const std::string& table) {
    qpc::PrepareEmptyTable(context_, folder, table);
}
void ExchangeCalls::ExportCountsSdf(const std::string& folder, const std::string& prefix,
                                    const std::string& table) {
    qpc::ExportCountsSdf(context_, folder, prefix, table);
}
void ExchangeCalls::ExportCountsCsv(const std::string& folder, const std::string& prefix,
                                    const std::string& table) {
    qpc::ExportCountsCsv(context_, folder, prefix, table);
}
void ExchangeCalls::ExportCountsDbf(const std::string& folder, const std::string& prefix,
                                    const std::string& table) {
    qpc::ExportCountsDbf(context_, folder, prefix, table);
}
void ExchangeCalls::ExportCountsSave(const std::string& folder, const std::string& table) {
    qpc::ExportCountsSave(context_, folder, table);
}

void HotSyncHandler::SFrmAX521HotSyncStatus(std::int32_t status_code, std::int32_t param) {
    Exchange exchange(*this);
    switch (status_code) {
        case kHotSyncStarted:
            exchange.Start();
            break;
        case kCommandFinished:
            if (param == kCommandSucceeded) {
                exchange.Succeeded();
            } else {
                exchange.Failed();
            }
            break;
        case kHotSyncEnded:
            exchange.End();
            break;
        default:
            break;
    }
}

std::string UserFolderName(HotSyncState& state, TSFrmAX52& control, Log& log) {
    if (!control.Enabled()) return "";
    if (control.GetFirstUser(state.user_id, state.user_name, state.user_folder, state.user_flags) <=
        0)
        return "";
    const std::string pilot_user = control.PilotUserName();
    for (int users = 1; state.user_name != pilot_user; ++users) {
        if (users >= kMaxHotSyncUsers ||
            control.GetNextUser(state.user_id, state.user_name, state.user_folder,
                                state.user_flags) <= 0)
            return "";
    }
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
        const std::string root = platform::ResolveCaseInsensitive(drive + "/" + folder);
        if (platform::FolderExists(root)) return root;
    }
    return platform::TempFolder();
}

bool ExportWaitingCounts(const SettingsValues& settings, Log& log, ExchangeOperations& exchange) {
    if (!ReadPendingCounts(settings.dbase_folder).exists) return false;
    const std::string table =
        platform::ResolveCaseInsensitive(JoinPath(settings.dbase_folder, kCountTable));
    if (!platform::Files().Exists(table)) {
        RemovePendingCounts(settings.dbase_folder);
        return false;
    }
    log.Append("> Contagens recebidas e ainda não exportadas encontradas em " +
               settings.dbase_folder + ": exportando...");
    ExportCounts(settings, exchange);
    log.Append("> Contagens pendentes exportadas.");
    log.Append("");
    return true;
}

}  // namespace qpc
