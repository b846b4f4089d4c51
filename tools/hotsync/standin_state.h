#pragma once
// The HotSync stand-in's own state in the Windows environment: the HotSync manager's users list and
// each user's handheld, whose tables are made and changed with the kestrel engine. Paths from
// hotsync/standin_paths.h. Plain C++; every failure is a std::runtime_error with a message for
// the terminal.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qpc::standin {

struct UserEntry {
    std::int32_t id = 0;
    std::string name;
    std::string folder;
};

// The users list in file order; empty when there is none yet. A damaged list names its line.
std::vector<UserEntry> ReadUsers();
// The user of that name (exact comparison); "no HotSync user NAME" when there is none.
UserEntry FindUser(const std::vector<UserEntry>& users, std::string_view name);

// Adds a user with the next free id, creates "drive_c/Palm/<folder>/" (where the desktop software
// keeps its users' folders) and the user's handheld with an empty request table and count table.
// The name and the folder must be plain names (one path component); the name must be new.
UserEntry AddUser(const std::string& name, const std::string& folder);

// The handheld's tables, as the handheld application leaves them.
inline constexpr const char* kRequestTable = "COMUNICA.DBF";
inline constexpr const char* kCountTable = "CONTAGEM.DBF";
inline constexpr const char* kProductTable = "PRODUTOS.DBF";

// What the staff choose on the handheld: "C" (load), "D" (unload) or "" (none) into OPERACAO.
void SetRequest(const std::string& device_folder, std::string_view operation);
// One count appended to the handheld's count table.
void AppendCount(const std::string& device_folder, std::string_view code, std::string_view store,
                 std::int64_t quantity);
// The table files of the handheld (the names as stored), sorted.
std::vector<std::string> DeviceTables(const std::string& device_folder);

// How the stand-in's commands share the handheld's tables. A HotSync replaces tables by rename, so
// a count entered meanwhile would land in the old file and be lost. Every command therefore works
// under the engine's table lock (xbase/lock_protocol.h, the same bytes every program using these
// tables respects): a HotSync holds it on each of the handheld's tables from before it connects
// until it ends (and takes it on a table it replaced), and a count or request takes it on its
// table before changing it. Either waits up to kDeviceLockWaitMs for the other, then refuses with
// a message naming the table.
inline constexpr int kDeviceLockWaitMs = 5000;

// The table locks a HotSync holds on one handheld; released when destroyed.
class DeviceTableLocks {
  public:
    // Locks every table of the handheld; throws std::runtime_error when one stays in use.
    explicit DeviceTableLocks(const std::string& device_folder);
    ~DeviceTableLocks();
    // Locks the file now at that path (a table the HotSync has just replaced); waits like the
    // constructor, but a table it cannot lock is left as it is.
    void LockReplaced(const std::string& path);

  private:
    struct Held;
    // Locks one table; false when it stayed in use (a file that is no table counts as taken).
    bool Take(const std::string& path);
    std::vector<std::unique_ptr<Held>> held_;
};

}  // namespace qpc::standin
