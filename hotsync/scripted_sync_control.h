#pragma once
// A HotSync control driven by a script, for tests of everything that answers HotSync events: a list
// of HotSync users, the handheld's tables as bytes, and failures to inject. RunHotSync replays one
// HotSync with the event order of sync_control.h. Builds on TSFrmAX52; files through
// std::filesystem.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hotsync/sync_control.h"

namespace qpc {

class ScriptedSyncControl : public TSFrmAX52 {
  public:
    struct User {
        std::int32_t id = 0;
        std::string name;
        std::string folder;
    };
    // One SendFile or ReceiveFile call with every argument as given.
    struct Command {
        std::int32_t type = 0;  // kCmdSend or kCmdReceive (or the send type chosen below)
        std::string local_path;
        std::string creator_code;
        std::string library_name;
        std::int32_t option = 0;
        std::uint8_t version_major = 0;
        std::uint8_t version_minor = 0;
    };
    // One raised event with the command fields as they were during it.
    struct Event {
        std::int32_t status_code = 0;
        std::int32_t param = 0;
        std::int32_t cmd_type = 0;
        std::string cmd_filename;
    };

    // A HotSync that queues commands without end is stopped here with std::runtime_error.
    static constexpr std::size_t kMaxCommandsPerHotSync = 1000;

    // The script.
    std::vector<User> users;
    // The handheld's tables by file name, upper-cased ("COMUNICA.DBF").
    std::map<std::string, std::string> handheld;
    // CmdType reported for a finished send: kCmdSend or kCmdSendOther.
    std::int32_t send_cmd_type = kCmdSend;
    // The next command on each of these file names (file-name part, any case) fails; each entry is
    // used up by one failure.
    std::multiset<std::string> fail_next;
    // The same for sends only: the handheld could not store the table.
    std::multiset<std::string> fail_next_send;
    // The reasons the handler gave for refusing what the handheld sent, in order.
    std::vector<std::string> refusals;
    // The name the handheld gives the counts it sends (CountBatchTag); empty for none.
    std::string batch_tag;

    // What happened, in order.
    std::vector<Command> requested;  // every SendFile/ReceiveFile call
    std::vector<Event> events;       // every event raised

    // TSFrmAX52.
    std::string PilotUserName() const override { return pilot_user_name_; }
    std::int32_t CmdType() const override { return cmd_type_; }
    std::string CmdFilename() const override { return cmd_filename_; }
    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    void ReportRefusal(const std::string& reason) override { refusals.push_back(reason); }
    std::string CountBatchTag() const override { return batch_tag; }
    std::int32_t GetFirstUser(std::int32_t& user_id, std::string& user_name,
                              std::string& user_folder, std::int32_t& flags) override;
    std::int32_t GetNextUser(std::int32_t& user_id, std::string& user_name,
                             std::string& user_folder, std::int32_t& flags) override;
    void SendFile(const std::string& local_path, const std::string& creator_code,
                  const std::string& library_name, std::int32_t option, std::uint8_t version_major,
                  std::uint8_t version_minor) override;
    void ReceiveFile(const std::string& local_path, const std::string& creator_code,
                     const std::string& library_name, std::int32_t option,
                     std::uint8_t version_major, std::uint8_t version_minor) override;

    // One HotSync of `pilot_user`: kHotSyncStarted, then every queued command (also those queued by
    // the handlers meanwhile) in order, each reported by kCommandFinished, then kHotSyncEnded.
    // A disabled control raises nothing and returns false. Commands left over from before stay
    // queued and run in this HotSync, after the start event.
    bool RunHotSync(const std::string& pilot_user);

    // Raises one event as is, with the given command fields, for tests of single steps.
    void RaiseStatus(std::int32_t status_code, std::int32_t param, std::int32_t cmd_type = 0,
                     const std::string& cmd_filename = "");

    // Sets PilotUserName as a HotSync of that user would, for tests of single steps.
    void SetPilotUserName(const std::string& name) { pilot_user_name_ = name; }

    // Commands queued and not yet carried out.
    const std::vector<Command>& Queued() const { return queue_; }

  private:
    void Queue(std::int32_t type, const std::string& local_path, const std::string& creator_code,
               const std::string& library_name, std::int32_t option, std::uint8_t version_major,
               std::uint8_t version_minor);
    // Carries out one command against the handheld's tables; true on success.
    bool CarryOut(const Command& command);
    std::int32_t ReturnUser(std::int32_t& user_id, std::string& user_name, std::string& user_folder,
                            std::int32_t& flags);

    bool enabled_ = false;
    std::string pilot_user_name_;
    std::int32_t cmd_type_ = 0;
    std::string cmd_filename_;
    std::size_t next_user_ = 0;
    std::vector<Command> queue_;
};

// The file-name part of a path, upper-cased in a to z only: the handheld's name for the table.
std::string HandheldName(const std::string& path);

}  // namespace qpc
