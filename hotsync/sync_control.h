#pragma once
// The HotSync control as the system sees it: the switch that enables support, the user
// enumeration, queued file transfers to and from the handheld, and the status event that reports
// each HotSync. The main window hosts one as SFrmAX521; the production adapter talks to the HotSync
// manager, tests use ScriptedSyncControl. Plain C++, no Qt.
//
// What callers rely on: events arrive on the user-interface thread, one at a time. Commands queued
// while a HotSync runs are carried out in that HotSync, each reported by a kCommandFinished event
// before kHotSyncEnded; a command queued from a kCommandFinished handler is carried out too. During
// a kCommandFinished event CmdType and CmdFilename describe the command just finished; after a
// receive CmdFilename is the local path given to ReceiveFile, holding the received table on
// success.

#include <cstdint>
#include <functional>
#include <string>

namespace qpc {

// StatusCode values of OnHotSyncStatus.
inline constexpr std::int32_t kHotSyncStarted = 1;
inline constexpr std::int32_t kHotSyncEnded = 2;
inline constexpr std::int32_t kCommandFinished = 3;
// Param of kCommandFinished on success; every other value is a failure.
inline constexpr std::int32_t kCommandSucceeded = 1;

// CmdType values: 3 and 8 are sends, 4 is a receive.
inline constexpr std::int32_t kCmdSend = 3;
inline constexpr std::int32_t kCmdSendOther = 8;
inline constexpr std::int32_t kCmdReceive = 4;

// The arguments the system passes after the local path of every SendFile and ReceiveFile: the
// handheld application's creator code, the library that moves its tables, an option, and the
// handheld application's version.
inline constexpr const char* kCreatorCode = "QRVL";
inline constexpr const char* kLibraryName = "Sddi_PalmDB.dll";
inline constexpr std::int32_t kTransferOption = 0;
inline constexpr std::uint8_t kApplVersionMajor = 2;
inline constexpr std::uint8_t kApplVersionMinor = 50;

class TSFrmAX52 {
  public:
    // OnHotSyncStatus(Sender, StatusCode, Param).
    using HotSyncStatusEvent =
        std::function<void(TSFrmAX52& sender, std::int32_t status_code, std::int32_t param)>;

    virtual ~TSFrmAX52() = default;

    // Properties. Wide texts are held as UTF-8.
    virtual std::string PilotUserName() const = 0;  // HotSync user of the running HotSync
    virtual std::int32_t CmdType() const = 0;       // kind of the command just finished
    virtual std::string CmdFilename() const = 0;    // local file of that command
    virtual bool Enabled() const = 0;               // the system's activation switch
    virtual void SetEnabled(bool enabled) = 0;

    // User enumeration. Each call fills the four values; GetFirstUser returns above 0 when a user
    // was returned, GetNextUser returns 0 when no user is left. user_folder is the name of the
    // user's folder; user_id and flags are the control's own numbers.
    virtual std::int32_t GetFirstUser(std::int32_t& user_id, std::string& user_name,
                                      std::string& user_folder, std::int32_t& flags) = 0;
    virtual std::int32_t GetNextUser(std::int32_t& user_id, std::string& user_name,
                                     std::string& user_folder, std::int32_t& flags) = 0;

    // Queue sending the local file to the handheld, or fetching the handheld table of that file
    // name into the local path. The outcome comes back as a later kCommandFinished event.
    virtual void SendFile(const std::string& local_path, const std::string& creator_code,
                          const std::string& library_name, std::int32_t option,
                          std::uint8_t version_major, std::uint8_t version_minor) = 0;
    virtual void ReceiveFile(const std::string& local_path, const std::string& creator_code,
                             const std::string& library_name, std::int32_t option,
                             std::uint8_t version_major, std::uint8_t version_minor) = 0;

    // The handler refused what the handheld sent (a received count table it cannot take): the
    // HotSync must end as failed with this reason, shown to whoever runs it. Called from an event
    // handler while the HotSync runs; a control with nobody to tell ignores it.
    virtual void ReportRefusal(const std::string& reason) { (void)reason; }

    // The identifier the handheld gave the counts it sends in this HotSync (a phone's batch), by
    // which the count ledger knows a batch sent again; empty when the handheld gives none.
    virtual std::string CountBatchTag() const { return {}; }

    // The event; empty when nobody listens.
    HotSyncStatusEvent OnHotSyncStatus;

  protected:
    void DoHotSyncStatus(std::int32_t status_code, std::int32_t param) {
        if (OnHotSyncStatus) OnHotSyncStatus(*this, status_code, param);
    }
};

// A control that serves peers (a socket, the phones): what a stop of the program needs of it.
class ServingSyncControl : public TSFrmAX52 {
  public:
    // Whether a peer is connected (a HotSync runs or is about to).
    virtual bool Busy() const = 0;
    // The HotSync in progress, if any, ends within milliseconds (dropped as broken if it has not
    // finished by then). Serving stops first (SetEnabled(false)).
    virtual void CutDeadlineTo(int milliseconds) = 0;
};

}  // namespace qpc
