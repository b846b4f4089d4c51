// One HotSync of a phone: its events to the handler in order, the commands the handler queues
// carried out with what the phone sent (or sent to it), and the end it is told. The connections
// around it are in web_sync_control.cpp.
#include <exception>
#include <filesystem>

#include "exchange/table_access.h"
#include "hotsync/hotsync_handler.h"
#include "hotsync/hotsync_wire.h"
#include "hotsync/web/handheld_protocol.h"
#include "hotsync/web/server/phone_connection.h"
#include "hotsync/web/server/web_sync_control.h"
#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/folders.h"

namespace qpc::web {
namespace {

using Phase = PhoneConnection::Phase;

constexpr const char* kBusy =
    "Outra sincronização está em andamento no Quorvel PC: tente de novo em instantes.";

// Stops reading the product table once it holds more than a phone is sent.
struct TooManyProducts {};
// Stops at a product wider than the phone takes (a table made by hand).
struct ProductTooLong {
    std::string code;
};

}  // namespace

// Runs a whole HotSync inside this call. It refuses the run when the phone is busy or its folder
// cannot be made, sets up run_, raises the handler's events, carries the queued commands, and
// finally sends the phone its end message.
void WebSyncControl::BeginHotSync(PhoneConnection& phone, Kind kind) {
    // may_begin_hotsync is optional and is consulted only when it is set. A refused phone goes
    // back to kReady, its announced counts are discarded, and it receives the busy message.
    if (hotsync_running_ || (may_begin_hotsync && !may_begin_hotsync())) {
        LogLine("> Celular " + Who(phone) +
                " pediu uma sincronização durante outra: respondido que está ocupado.");
        phone.phase = Phase::kReady;
        phone.counts = {};
        Send(phone, EncodeBusy(kBusy));
        return;
    }
    // The handler makes root/<user folder>/SatFormsEE; the user folder is the phone's own.
    const std::string folder = options_.handheld_root + "/" + phone.device;
    if (!platform::MakeFolders(folder)) {
        LogLine("> Não foi possível criar a pasta " + folder + " do celular " + Who(phone) + ".");
        phone.phase = Phase::kReady;
        phone.counts = {};
        Send(phone, EncodeEnd(false, "O Quorvel PC não conseguiu criar a pasta deste celular.",
                              nullptr, nullptr));
        return;
    }

    const std::uint64_t id = phone.id;
    // Resetting run_ keeps the refusal, failure, confirmation and product count of the previous
    // run from leaking into this one.
    run_ = Run{};
    run_.phone = id;
    run_.kind = kind;
    if (kind == Kind::kUnload) {
        run_.batch = phone.batch;
        run_.counts = std::move(phone.counts);
        // Cleared explicitly because a moved-from vector is valid but has an unspecified state.
        phone.counts = {};
    }
    users_.clear();
    // This snapshot of the registry stays fixed for the whole run; GetFirstUser rebuilds it only
    // while no HotSync runs.
    for (const Device& device : registry_.List()) users_.push_back(device.name);
    next_user_ = 0;
    pilot_user_name_ = phone.device;
    batch_tag_ = run_.batch;
    phone.phase = Phase::kSyncing;
    // The flag is set before the first event, so that ReportRefusal records refusals and
    // GetFirstUser keeps the snapshot.
    hotsync_running_ = true;

    Raise(kHotSyncStarted, 0);
    std::uint32_t carried = 0;
    // The queue is checked again after each event, so commands queued while an event is handled
    // are carried in the same loop. The cap stops a handler that keeps queuing commands.
    while (!queue_.empty() && carried < wire::kMaxCommandsPerHotSync) {
        current_ = std::move(queue_.front());
        queue_.pop_front();
        ++carried;
        Raise(kCommandFinished, Carry(current_));
    }
    if (!queue_.empty()) {
        LogLine("> HotSync: comandos demais numa sincronização; os restantes foram descartados.");
        queue_.clear();
    }
    hotsync_running_ = false;
    Raise(kHotSyncEnded, 0);
    batch_tag_.clear();

    // The phone is looked up again by id because the connection may have been removed while the
    // handler ran; the reference passed in may no longer be valid.
    PhoneConnection* after = Find(id);
    if (!after) return;
    if (after->lost) return Retire(id);
    // A refusal takes precedence over a failure, and when both are empty the run counts as a
    // success.
    const std::string& reason = run_.refusal.empty() ? run_.failure : run_.refusal;
    // The batch is echoed only when the count table was sent back to the handler, and the product
    // count only when the product table was sent to the phone.
    Send(*after, EncodeEnd(reason.empty(), reason, run_.confirmed ? &run_.batch : nullptr,
                           run_.products_sent ? &run_.products : nullptr));
    after->phase = Phase::kReady;
    after->idle.start(limits_.idle_ms);
    run_.counts = {};
    // An out-of-order message is punished only after the end message has gone out.
    if (after->broke_order) Drop(*after, "mensagem fora de ordem");
}

std::int32_t WebSyncControl::Carry(const Command& command) {
    PhoneConnection* phone = Find(run_.phone);
    if (!phone || phone->lost) return wire::kResultBroken;
    // Commands are matched by the upper-cased file name of their local path, whatever folder it
    // lies in.
    const std::string table =
        platform::AsciiUpper(std::filesystem::path(command.local_path).filename().string());
    std::int32_t result = wire::kResultOk;
    if (command.receive) {
        if (table == kRequestTable)
            result = WriteRequestTable(command.local_path, run_.kind == Kind::kLoad ? "C" : "D")
                         ? wire::kResultOk
                         : wire::kResultWriteFailed;
        else if (table == kCountTable && run_.kind == Kind::kUnload)
            result = WriteCountTable(command.local_path, run_.counts) ? wire::kResultOk
                                                                      : wire::kResultWriteFailed;
        else
            result = wire::kResultMissing;  // the phone keeps no other table
    } else if (table == kProductTable) {
        result = SendProducts(*phone, command.local_path);
    } else if (table == kCountTable && run_.kind == Kind::kUnload) {
        run_.confirmed = true;  // the handler has taken the counts in
    }
    // Only the first failing table is named; later failures keep that message.
    if (result != wire::kResultOk && run_.failure.empty())
        run_.failure = (command.receive ? "Falha recebendo " : "Falha enviando ") + table + ".";
    return result;
}

std::int32_t WebSyncControl::SendProducts(PhoneConnection& phone, const std::string& path) {
    std::vector<Product> chunk;
    chunk.reserve(kMaxProductsPerFrame);
    std::size_t chunk_text = 0;
    std::uint64_t sent = 0;
    const auto flush = [&] {
        SendBinary(phone, Deflate(EncodeProducts(chunk)));
        sent += chunk.size();
        chunk.clear();
        chunk_text = 0;
    };
    std::string error;
    bool read = false;
    try {
        read = ReadProducts(
            path,
            [&](std::string_view code, std::string_view description) {
                // Counts the products already sent plus those buffered. The throw leaves
                // ReadProducts from inside its callback, so the rest of the table is never read.
                if (sent + chunk.size() >= kMaxProductsPerSync) throw TooManyProducts{};
                Product product{std::string(code), std::string(description)};
                if (!FitsProductsFrame(product)) throw ProductTooLong{std::move(product.code)};
                const std::size_t text = product.code.size() + product.description.size();
                // The chunk is sent before this product whenever adding it would push the frame
                // past kMaxFrameBytes, so every frame stays under the limit.
                if (ProductsFrameBytes(chunk.size() + 1, chunk_text + text) > kMaxFrameBytes)
                    flush();
                chunk.push_back(std::move(product));
                chunk_text += text;
                if (chunk.size() == kMaxProductsPerFrame) flush();
            },
            &error);
    } catch (const TooManyProducts&) {
        // Chunks flushed before the throw have already gone to the phone, but products_sent stays
        // false, so the end message carries no product count.
        LogLine("> " + path + " tem mais de " + std::to_string(kMaxProductsPerSync) +
                " produtos: não foi enviado ao celular.");
        return wire::kResultRefused;
    } catch (const ProductTooLong& e) {
        // The code is cut to 40 bytes and converted for the log.
        LogLine("> " + path + ": o produto " + platform::AnsiToUtf8(e.code.substr(0, 40)) +
                " tem código de mais de " + std::to_string(kMaxCodeChars) +
                " caracteres ou descrição de mais de " + std::to_string(kMaxDescriptionChars) +
                ": a tabela não foi enviada ao celular.");
        return wire::kResultRefused;
    }
    if (!read) {
        LogLine("> " + error);
        return wire::kResultMissing;
    }
    // Sends the last, partly filled chunk.
    if (!chunk.empty()) flush();
    run_.products_sent = true;
    run_.products = sent;
    return wire::kResultOk;
}

void WebSyncControl::Raise(std::int32_t status_code, std::int32_t param) {
    // CmdType and CmdFilename are set before the handler sees the event, so it can read which
    // command finished.
    if (status_code == kCommandFinished) {  // CmdType and CmdFilename describe the command
        cmd_type_ = current_.receive ? kCmdReceive : kCmdSend;
        cmd_filename_ = current_.local_path;
    }
    // An exception thrown by the handler is logged and kept as the run's failure, unless a failure
    // is already recorded. The run carries on.
    try {
        DoHotSyncStatus(status_code, param);
    } catch (const std::exception& e) {
        LogLine(std::string("> ") + e.what());
        if (run_.failure.empty()) run_.failure = std::string("Erro no Quorvel PC: ") + e.what();
    }
}

void WebSyncControl::ReportRefusal(const std::string& reason) {
    // Only the first refusal made during a run is kept; a refusal made outside a run is ignored.
    if (hotsync_running_ && run_.refusal.empty()) run_.refusal = reason;
}

// ---- Queue and users -----------------------------------------------------------------------

void WebSyncControl::SendFile(const std::string& local_path, const std::string&, const std::string&,
                              std::int32_t, std::uint8_t, std::uint8_t) {
    // Only the direction and the local path are kept; the other arguments are ignored.
    queue_.push_back({false, local_path});
}

void WebSyncControl::ReceiveFile(const std::string& local_path, const std::string&,
                                 const std::string&, std::int32_t, std::uint8_t, std::uint8_t) {
    queue_.push_back({true, local_path});
}

std::int32_t WebSyncControl::ReturnUser(std::int32_t& user_id, std::string& user_name,
                                        std::string& user_folder, std::int32_t& flags) {
    // Returns 0 once the list is exhausted. Ids are 1-based, so the second device gets id 2, and
    // its name also serves as its folder.
    if (next_user_ >= users_.size()) return 0;
    user_id = static_cast<std::int32_t>(next_user_ + 1);
    user_name = users_[next_user_];
    user_folder = users_[next_user_];
    flags = 0;
    ++next_user_;
    return 1;
}

std::int32_t WebSyncControl::GetFirstUser(std::int32_t& user_id, std::string& user_name,
                                          std::string& user_folder, std::int32_t& flags) {
    // Only outside a run is the list rebuilt from the registry; during a run the snapshot from
    // BeginHotSync is kept.
    if (!hotsync_running_) {  // between HotSyncs, the devices as they are now
        users_.clear();
        for (const Device& device : registry_.List()) users_.push_back(device.name);
    }
    next_user_ = 0;
    return ReturnUser(user_id, user_name, user_folder, flags);
}

std::int32_t WebSyncControl::GetNextUser(std::int32_t& user_id, std::string& user_name,
                                         std::string& user_folder, std::int32_t& flags) {
    return ReturnUser(user_id, user_name, user_folder, flags);
}

}  // namespace qpc::web
