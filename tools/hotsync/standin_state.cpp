#include "tools/hotsync/standin_state.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

#include "hotsync/hotsync_wire.h"
#include "hotsync/standin_paths.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/windows_env.h"
#include "xbase/cursor/dataset.h"
#include "xbase/dbase_dbf.h"
#include "xbase/dbf_build.h"
#include "xbase/dbf_object.h"
#include "xbase/kestrel_errors.h"
#include "xbase/lock_protocol.h"

namespace qpc::standin {

namespace fs = std::filesystem;

namespace {

// The users list is ours, but a person may edit it: it is read with limits like any input.
constexpr std::uintmax_t kMaxUsersFileBytes = 1 << 20;

// The handheld application's request table: the operation and the file it concerns.
const std::vector<std::string> kRequestFields = {"OPERACAO;C;10;0", "ARQUIVO;C;20;0"};
// The count table: product code, store and counted quantity; AppendCount checks its arguments
// against the sizes given here.
const std::vector<std::string> kCountFields = {"CODIGO;C;20;0", "LOJA;C;4;0", "ESTOQUE;N;6;0"};

std::runtime_error Error(const std::string& message) {
    return std::runtime_error(message);
}

void CheckPlain(const std::string& what, const std::string& name) {
    if (!wire::IsPlainName(name, wire::kMaxUserText))
        throw Error(what + " \"" + name +
                    "\" is not usable: it must be 1 to 255 bytes without \"/\", \"\\\", \":\" or "
                    "control characters, and not \".\" or \"..\"");
}

// Opens one of the handheld's tables through the engine's cursor.
void OpenTable(kestrel::TKestrelDataSet& table, const std::string& device_folder,
               const std::string& name) {
    table.SetDatabaseName(device_folder);
    table.SetTableName(name);
    table.Open();
}

// Which file a path names now; 0 when none.
std::uintmax_t FileIdentity(const std::string& path) {
    struct stat st = {};
    // The inode number tells files apart: a rename that puts a new file at the path changes it
    // although the name stays the same. A path that cannot be stat'ed gives 0.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_ino) : 0;
}

std::runtime_error InUse(const std::string& path) {
    // With kDeviceLockWaitMs at 5000 the message says 5 seconds.
    return Error("the handheld's table " + fs::path(path).filename().string() +
                 " stayed in use for " + std::to_string(kDeviceLockWaitMs / 1000) +
                 " seconds (a HotSync or another hotsync command of this handheld); try again "
                 "when it has ended");
}

// Tries to take the table lock through lock(), for up to kDeviceLockWaitMs. open() opens the file
// anew on every try: a HotSync that held it may have replaced it meanwhile, and a lock on the
// replaced file guards nothing. The lock counts only while the path still names the file that was
// opened (checked before the open and after the lock, so a rename in between is seen).
template <typename Open, typename Lock, typename Close>
bool LockCurrentFile(const std::string& path, Open open, Lock lock, Close close) {
    for (int attempt = 0;; ++attempt) {
        const std::uintmax_t before = FileIdentity(path);
        open();
        if (lock() && FileIdentity(path) == before) return true;
        close();
        // The number of tries scales the engine's own kLockAttempts by the ratio of
        // kDeviceLockWaitMs to the engine's kLockWaitMs, so the total wait follows
        // kDeviceLockWaitMs rather than the engine's usual attempts.
        if (attempt + 1 >= kestrel::kLockAttempts * kDeviceLockWaitMs / kestrel::kLockWaitMs)
            return false;
        platform::CurrentClock().SleepMs(kestrel::kLockRetryMs);
    }
}

// One of the handheld's tables opened through the cursor with the table lock held.
void OpenLocked(kestrel::TKestrelDataSet& table, const std::string& device_folder,
                const std::string& name) {
    // Resolved first so the identity check stats the file as the handheld spells its name.
    const std::string path = platform::ResolveCaseInsensitive(device_folder + "/" + name);
    const bool locked = LockCurrentFile(
        path, [&] { OpenTable(table, device_folder, name); },
        [&] { return table.Handler().LockTable(); }, [&] { table.Close(); });
    if (!locked) throw InUse(path);
}

}  // namespace

std::vector<UserEntry> ReadUsers() {
    const std::string path = UsersFile();
    std::error_code ec;
    // No file, or an error while checking, means no users yet.
    if (!fs::exists(path, ec)) return {};
    // With an error code set, file_size yields the largest uintmax_t, so a size that cannot be
    // read also counts as too large.
    if (fs::file_size(path, ec) > kMaxUsersFileBytes)
        throw Error("users list " + path + " is too large");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot read the users list " + path);
    std::vector<UserEntry> users;
    std::string line;
    // Line numbers count empty lines too, so a reported line matches what an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        UserEntry user;
        std::string id;
        // Each line is id, name and folder separated by tabs. The id has 1 to 9 digits, so
        // std::stoi cannot overflow: 999999999 is below 2147483647. Name and folder must pass the
        // same plain-name check that AddUser applies.
        const bool ok = std::getline(fields, id, '\t') && std::getline(fields, user.name, '\t') &&
                        std::getline(fields, user.folder) &&
                        id.find_first_not_of("0123456789") == std::string::npos && !id.empty() &&
                        id.size() < 10 && wire::IsPlainName(user.name, wire::kMaxUserText) &&
                        wire::IsPlainName(user.folder, wire::kMaxUserText);
        // A valid line past kMaxUsers entries is reported as damage at that line.
        if (!ok || users.size() >= wire::kMaxUsers)
            throw Error("users list " + path + " is damaged at line " + std::to_string(number));
        user.id = std::stoi(id);
        users.push_back(std::move(user));
    }
    return users;
}

UserEntry FindUser(const std::vector<UserEntry>& users, std::string_view name) {
    for (const UserEntry& user : users)
        if (user.name == name) return user;
    throw Error("no HotSync user " + std::string(name) + " (add one with: hotsync user add NAME)");
}

UserEntry AddUser(const std::string& name, const std::string& folder) {
    CheckPlain("user name", name);
    CheckPlain("folder name", folder);
    std::vector<UserEntry> users = ReadUsers();
    for (const UserEntry& user : users)
        if (user.name == name) throw Error("HotSync user " + name + " exists already");
    if (users.size() >= wire::kMaxUsers) throw Error("the users list is full");
    UserEntry added{1, name, folder};
    // The new id is one above the highest in use, or 1 for an empty list: with ids 1 and 4 the new
    // user gets 5, so gaps are not reused.
    for (const UserEntry& user : users) added.id = std::max(added.id, user.id + 1);
    users.push_back(added);

    // The handheld and its tables are made before the list is written, so a failure here leaves
    // the list unchanged.
    const std::string device = DeviceFolder(name);
    fs::create_directories(device);
    fs::create_directories(platform::DriveC() + "/Palm/" + folder);
    kestrel::CreateTable(device + "/" + kRequestTable, "", kestrel::kFlavourDbase3, kRequestFields);
    kestrel::CreateTable(device + "/" + kCountTable, "", kestrel::kFlavourDbase3, kCountFields);
    // Gives the request table its single row, with no operation.
    SetRequest(device, "");

    // The whole list to a new file, renamed over the old one.
    const std::string path = UsersFile();
    {
        std::ofstream out(path + ".new", std::ios::binary | std::ios::trunc);
        for (const UserEntry& user : users)
            out << user.id << '\t' << user.name << '\t' << user.folder << '\n';
        // A write failure shows at flush; the old list stays in place because the rename below is
        // not reached.
        if (!out.flush()) throw Error("cannot write the users list " + path);
    }
    fs::rename(path + ".new", path);
    return added;
}

void SetRequest(const std::string& device_folder, std::string_view operation) {
    kestrel::TKestrelDataSet table;
    OpenLocked(table, device_folder, kRequestTable);
    // The request table holds one row: the first call appends it, and later calls edit the current
    // row.
    if (table.IsEmpty())
        table.Append();
    else
        table.Edit();
    table.FieldByName("OPERACAO").SetAsString(operation);
    // Each new request also clears ARQUIVO.
    table.FieldByName("ARQUIVO").SetAsString("");
    table.Post();
    table.Close();
}

void AppendCount(const std::string& device_folder, std::string_view code, std::string_view store,
                 std::int64_t quantity) {
    // Limits follow the count table's fields: a code of 1 to 20 bytes, a store of up to 4, and a
    // quantity of at most six characters, so -99999 (with its sign) and 999999 are the extremes.
    if (code.empty() || code.size() > 20) throw Error("a product code has 1 to 20 characters");
    if (store.size() > 4) throw Error("a store code has at most 4 characters");
    if (quantity < -99999 || quantity > 999999)
        throw Error("a quantity lies between -99999 and 999999");
    kestrel::TKestrelDataSet table;
    OpenLocked(table, device_folder, kCountTable);
    table.Append();
    table.FieldByName("CODIGO").SetAsString(code);
    table.FieldByName("LOJA").SetAsString(store);
    table.FieldByName("ESTOQUE").SetAsInteger(quantity);
    table.Post();
    table.Close();
}

std::vector<std::string> DeviceTables(const std::string& device_folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(device_folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Keeps names longer than four bytes that end in .DBF in any letter case, so a file named
        // only ".dbf" is skipped. A folder that cannot be listed gives an empty list.
        if (entry.is_regular_file() && name.size() > 4 &&
            platform::SameNameIgnoringCase(name.substr(name.size() - 4), ".DBF"))
            names.push_back(name);
    }
    // Sorted, so the constructor of DeviceTableLocks takes the tables in the same order each time.
    std::sort(names.begin(), names.end());
    return names;
}

struct DeviceTableLocks::Held {
    // The open table whose lock is held; the destructor of DeviceTableLocks releases it.
    std::unique_ptr<kestrel::XBO_dBaseDBF> table;
};

DeviceTableLocks::DeviceTableLocks(const std::string& device_folder) {
    for (const std::string& name : DeviceTables(device_folder)) {
        const std::string path = device_folder + "/" + name;
        // Tables are taken one by one; the first that stays in use throws, naming that table.
        if (!Take(path)) throw InUse(path);
    }
}

DeviceTableLocks::~DeviceTableLocks() {
    for (auto& held : held_) held->table->ReleaseQuietly();
}

void DeviceTableLocks::LockReplaced(const std::string& path) {
    Take(path);
}

bool DeviceTableLocks::Take(const std::string& path) {
    auto held = std::make_unique<Held>();
    try {
        if (!LockCurrentFile(
                path,
                [&] { held->table = std::make_unique<kestrel::XBO_dBaseDBF>(path, true, true); },
                [&] { return held->table->LockTable(); }, [&] { held->table.reset(); }))
            return false;
    } catch (const kestrel::EKestrelError&) {
        // A file the engine cannot open as a table is no table a count goes into: it travels as
        // bytes, unguarded.
        return true;
    }
    // Only a locked table is kept; on an unsuccessful try the close callback has already dropped
    // the object.
    held_.push_back(std::move(held));
    return true;
}

}  // namespace qpc::standin
