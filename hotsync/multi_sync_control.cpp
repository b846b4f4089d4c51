/*
 * Presents several TSFrmAX52 controls as one: Join routes each joined control's status events
 * through Forward, which makes the control that raised kHotSyncStarted the active one until its
 * kHotSyncEnded and drops events from any other control meanwhile. The property getters, user
 * enumeration and refusals go only to the active control and give empty or zero results when none
 * is active. SendFile and ReceiveFile go to the active control, else to the last one that was
 * active. SetEnabled is kept and applied to every control, including ones joined later.
 */
#include "hotsync/multi_sync_control.h"

namespace qpc {

// The lambda captures this; controls_ owns the joined control, so the handler cannot outlive this
// object. The current enabled_ is applied so a late joiner matches the others.
void MultiSyncControl::Join(std::unique_ptr<TSFrmAX52> control) {
    control->OnHotSyncStatus = [this](TSFrmAX52& from, std::int32_t status_code,
                                      std::int32_t param) { Forward(from, status_code, param); };
    control->SetEnabled(enabled_);
    controls_.push_back(std::move(control));
}

// Only joined controls that are ServingSyncControl are asked; any other kind never counts as busy.
bool MultiSyncControl::Busy() const {
    for (const auto& control : controls_) {
        const auto* serving = dynamic_cast<const ServingSyncControl*>(control.get());
        if (serving && serving->Busy()) return true;
    }
    return false;
}

void MultiSyncControl::CutDeadlineTo(int milliseconds) {
    for (auto& control : controls_)
        if (auto* serving = dynamic_cast<ServingSyncControl*>(control.get()))
            serving->CutDeadlineTo(milliseconds);
}

// Example: A starts, so active_ is A; B then raises its start event and it is dropped; B's later
// events are dropped as well, because active_ is not B; A's end event is forwarded and only then
// clears active_. A start from any control while none is active takes over.
void MultiSyncControl::Forward(TSFrmAX52& from, std::int32_t status_code, std::int32_t param) {
    if (status_code == kHotSyncStarted) {
        // A control that began without asking would mix two exchanges: its events stay its own.
        if (active_ && active_ != &from) return;
        active_ = last_active_ = &from;
    } else if (active_ != &from) {
        return;
    }
    DoHotSyncStatus(status_code, param);
    // Cleared after the handler runs, so during the end event the properties still read from the
    // control that ended.
    if (status_code == kHotSyncEnded && active_ == &from) active_ = nullptr;
}

std::string MultiSyncControl::PilotUserName() const {
    return active_ ? active_->PilotUserName() : std::string();
}
std::int32_t MultiSyncControl::CmdType() const { return active_ ? active_->CmdType() : 0; }
std::string MultiSyncControl::CmdFilename() const {
    return active_ ? active_->CmdFilename() : std::string();
}
std::string MultiSyncControl::CountBatchTag() const {
    return active_ ? active_->CountBatchTag() : std::string();
}

void MultiSyncControl::SetEnabled(bool enabled) {
    enabled_ = enabled;
    for (auto& control : controls_) control->SetEnabled(enabled);
}

// Returns 0 with the out parameters untouched when no HotSync runs.
std::int32_t MultiSyncControl::GetFirstUser(std::int32_t& user_id, std::string& user_name,
                                            std::string& user_folder, std::int32_t& flags) {
    return active_ ? active_->GetFirstUser(user_id, user_name, user_folder, flags) : 0;
}
std::int32_t MultiSyncControl::GetNextUser(std::int32_t& user_id, std::string& user_name,
                                           std::string& user_folder, std::int32_t& flags) {
    return active_ ? active_->GetNextUser(user_id, user_name, user_folder, flags) : 0;
}

// Dropped without notice when no control has run a HotSync yet.
void MultiSyncControl::SendFile(const std::string& local_path, const std::string& creator_code,
                                const std::string& library_name, std::int32_t option,
                                std::uint8_t version_major, std::uint8_t version_minor) {
    if (TSFrmAX52* target = Target())
        target->SendFile(local_path, creator_code, library_name, option, version_major,
                         version_minor);
}
void MultiSyncControl::ReceiveFile(const std::string& local_path, const std::string& creator_code,
                                   const std::string& library_name, std::int32_t option,
                                   std::uint8_t version_major, std::uint8_t version_minor) {
    if (TSFrmAX52* target = Target())
        target->ReceiveFile(local_path, creator_code, library_name, option, version_major,
                            version_minor);
}
// Unlike the transfers, a refusal outside a HotSync goes nowhere.
void MultiSyncControl::ReportRefusal(const std::string& reason) {
    if (active_) active_->ReportRefusal(reason);
}

}  // namespace qpc
