#pragma once
// The `hotsync` command: the HotSync manager's users, each user's handheld, and one HotSync against
// the running Quorvel PC. Parses with CLI11; the work lives in standin_state.h and sync_client.h.

#include <iosfwd>

namespace qpc::standin {

int RunHotSyncTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace qpc::standin
