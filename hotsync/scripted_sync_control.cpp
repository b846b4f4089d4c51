/*
 * Plays a HotSync against in-memory handheld tables. SendFile and ReceiveFile only queue a command
 * and record it in requested; RunHotSync then drains that queue, carries out each command against
 * the handheld map and raises one event per command between the start and end events. Handlers
 * called from those events may queue more commands, which run in the same HotSync because the loop
 * checks the queue again on every turn. RaiseStatus sets the fields that CmdType and CmdFilename
 * report before it calls the handler, so a handler sees the command it is told about.
 */
#include "hotsync/scripted_sync_control.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/ascii.h"
#include "settings/settings_file.h"

namespace qpc {

// Takes only the last path component, so "dir/comunica.dbf" becomes "COMUNICA.DBF", the key used
// in handheld, fail_next and fail_next_send.
std::string HandheldName(const std::string& path) {
    return platform::AsciiUpper(std::filesystem::path(path).filename().string());
}

std::int32_t ScriptedSyncControl::ReturnUser(std::int32_t& user_id, std::string& user_name,
                                             std::string& user_folder, std::int32_t& flags) {
    // Past the last user this returns 0 and the cursor stays at the end, so GetNextUser keeps
    // returning 0 until GetFirstUser rewinds it.
    if (next_user_ >= users.size()) return 0;
    const User& user = users[next_user_++];
    user_id = user.id;
    user_name = user.name;
    user_folder = user.folder;
    flags = 0;
    return 1;
}

std::int32_t ScriptedSyncControl::GetFirstUser(std::int32_t& user_id, std::string& user_name,
                                               std::string& user_folder, std::int32_t& flags) {
    next_user_ = 0;
    return ReturnUser(user_id, user_name, user_folder, flags);
}

std::int32_t ScriptedSyncControl::GetNextUser(std::int32_t& user_id, std::string& user_name,
                                              std::string& user_folder, std::int32_t& flags) {
    return ReturnUser(user_id, user_name, user_folder, flags);
}

void ScriptedSyncControl::Queue(std::int32_t type, const std::string& local_path,
                                const std::string& creator_code, const std::string& library_name,
                                std::int32_t option, std::uint8_t version_major,
                                std::uint8_t version_minor) {
    // The command is kept twice: requested is the lasting record tests read, while queue_ is used
    // up by RunHotSync.
    Command command{type,   local_path,    creator_code, library_name,
                    option, version_major, version_minor};
    requested.push_back(command);
    queue_.push_back(std::move(command));
}

void ScriptedSyncControl::SendFile(const std::string& local_path, const std::string& creator_code,
                                   const std::string& library_name, std::int32_t option,
                                   std::uint8_t version_major, std::uint8_t version_minor) {
    // Sends carry send_cmd_type rather than a fixed type, so a test can make finished sends report
    // kCmdSendOther.
    Queue(send_cmd_type, local_path, creator_code, library_name, option, version_major,
          version_minor);
}

void ScriptedSyncControl::ReceiveFile(const std::string& local_path,
                                      const std::string& creator_code,
                                      const std::string& library_name, std::int32_t option,
                                      std::uint8_t version_major, std::uint8_t version_minor) {
    Queue(kCmdReceive, local_path, creator_code, library_name, option, version_major,
          version_minor);
}

bool ScriptedSyncControl::CarryOut(const Command& command) {
    const std::string name = HandheldName(command.local_path);
    // fail_next applies to both directions and is checked first. Erasing the found iterator
    // removes one entry of the multiset, so a name inserted twice fails two commands.
    if (auto failing = fail_next.find(name); failing != fail_next.end()) {
        fail_next.erase(failing);
        return false;
    }
    if (command.type != kCmdReceive) {
        if (auto failing = fail_next_send.find(name); failing != fail_next_send.end()) {
            fail_next_send.erase(failing);
            return false;
        }
    }
    // A receive copies the handheld's bytes into the local file, truncating it; a table the
    // handheld lacks fails before the file is opened.
    if (command.type == kCmdReceive) {
        const auto table = handheld.find(name);
        if (table == handheld.end()) return false;
        std::ofstream out(command.local_path, std::ios::binary | std::ios::trunc);
        out << table->second;
        return static_cast<bool>(out.flush());
    }
    // A send reads the whole local file into the handheld's table, creating or replacing it; a
    // file that cannot be opened fails and leaves the table untouched.
    std::ifstream in(command.local_path, std::ios::binary);
    if (!in) return false;
    handheld[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool ScriptedSyncControl::RunHotSync(const std::string& pilot_user) {
    // A disabled control raises no event at all.
    if (!enabled_) return false;
    pilot_user_name_ = pilot_user;
    RaiseStatus(kHotSyncStarted, 0);
    std::size_t carried_out = 0;
    while (!queue_.empty()) {
        // With a limit of 1000, the 1001st command throws in the middle of the HotSync, so
        // kHotSyncEnded is never raised.
        if (++carried_out > kMaxCommandsPerHotSync)
            throw std::runtime_error("ScriptedSyncControl: commands queued without end");
        // The command is copied and removed before the handler runs, so commands the handler
        // queues are appended behind those already waiting.
        const Command command = queue_.front();
        queue_.erase(queue_.begin());
        const bool ok = CarryOut(command);
        RaiseStatus(kCommandFinished, ok ? kCommandSucceeded : 0, command.type, command.local_path);
    }
    RaiseStatus(kHotSyncEnded, 0);
    return true;
}

void ScriptedSyncControl::RaiseStatus(std::int32_t status_code, std::int32_t param,
                                      std::int32_t cmd_type, const std::string& cmd_filename) {
    // The start and end events use the defaults, so during them CmdType is 0 and CmdFilename is
    // empty.
    cmd_type_ = cmd_type;
    cmd_filename_ = cmd_filename;
    events.push_back({status_code, param, cmd_type, cmd_filename});
    DoHotSyncStatus(status_code, param);
}

}  // namespace qpc
