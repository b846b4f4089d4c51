// One HotSync control over several: Quorvel PC answers the HotSync stand-in's socket and the phone
// handhelds at once, while the window and the exchange handler see a single TSFrmAX52. Plain C++;
// user-interface thread only, like the controls it joins.
//
// One HotSync at a time. The handler keeps one exchange's state between events, so a second
// HotSync must not begin while one runs: each joined control asks MayBegin() before it raises its
// start event, and waits or answers busy while it is false. The control whose HotSync runs is the
// active one from its start event to its end event; the properties, the user enumeration, the
// transfers and refusals go to it. Outside a HotSync nothing is active: the properties are empty
// and commands are queued on the control that ran the last HotSync (none is queued there by the
// handler, which only queues from an event).
#pragma once

#include <memory>
#include <vector>

#include "hotsync/sync_control.h"

namespace qpc {

class MultiSyncControl : public ServingSyncControl {
  public:
    // Joins control: its events are raised as this control's from now on.
    void Join(std::unique_ptr<TSFrmAX52> control);
    // Busy when a joined serving control is; the cut reaches each of them.
    bool Busy() const override;
    void CutDeadlineTo(int milliseconds) override;
    // Whether a joined control may begin a HotSync now.
    bool MayBegin() const { return active_ == nullptr; }

    std::string PilotUserName() const override;
    std::int32_t CmdType() const override;
    std::string CmdFilename() const override;
    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override;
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
    void ReportRefusal(const std::string& reason) override;
    std::string CountBatchTag() const override;

  private:
    void Forward(TSFrmAX52& from, std::int32_t status_code, std::int32_t param);
    // The control commands go to: the active one, else the last one that was.
    TSFrmAX52* Target() const { return active_ ? active_ : last_active_; }

    std::vector<std::unique_ptr<TSFrmAX52>> controls_;
    TSFrmAX52* active_ = nullptr;
    TSFrmAX52* last_active_ = nullptr;
    bool enabled_ = false;
};

}  // namespace qpc
