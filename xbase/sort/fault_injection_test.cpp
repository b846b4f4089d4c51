// Every write operation of the engine, with the k-th write, flush, rename or truncate failing for
// every k until the operation gets through: afterwards the table (or the copy's target) must read
// back as it was before or as the operation leaves it, never anything else, and the operation
// must have reported the failed call with its own message. The files live in memory.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system_wrapper.h"
#include "platform/memory_file_system.h"
#include "platform/scoped_override.h"
#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/kestrel_errors.h"
#include "xbase/sort/bulk_ops.h"
#include "xbase/sort/sort_file.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

constexpr const char* kTable = "/mem/T.DBF";
constexpr const char* kTarget = "/mem/C.DBF";
constexpr const char* kPassword = "segredo";

// Fails call number fail_at among the writes, flushes, renames and truncates (0: none).
class FaultFiles : public platform::FileSystemWrapper {
  public:
    explicit FaultFiles(platform::FileSystem& target) : FileSystemWrapper(target) {}

    int fail_at = 0;
    int calls = 0;
    std::string failed;  // the message prefix the failed call must give

    bool Rename(const std::string& from, const std::string& to) override {
        return !Hit("Error on Rename of file ") && FileSystemWrapper::Rename(from, to);
    }

  protected:
    class File : public platform::FileWrapper {
      public:
        File(std::unique_ptr<platform::File> file, FaultFiles& faults)
            : FileWrapper(std::move(file)), faults_(faults) {}
        bool WriteAt(uint64_t o, const void* d, size_t n) override {
            return !faults_.Hit("Error writing to ") && FileWrapper::WriteAt(o, d, n);
        }
        bool Flush() override {
            return !faults_.Hit("Error on Flush for file ") && FileWrapper::Flush();
        }
        bool Truncate(uint64_t size) override {
            return !faults_.Hit("Error in Truncate of file ") && FileWrapper::Truncate(size);
        }

      private:
        FaultFiles& faults_;
    };

    std::unique_ptr<platform::File> WrapFile(std::unique_ptr<platform::File> file,
                                             const std::string&) override {
        return std::make_unique<File>(std::move(file), *this);
    }

  private:
    bool Hit(const char* message) {
        if (++calls != fail_at) return false;
        failed = message;
        return true;
    }
};

// What a table holds as the engine reads it: per record the deletion flag and every field's
// text (memo fields their memo), or why it cannot be read. Read-only, so that reading changes
// nothing; a table that needs the password is read with it.
std::vector<std::string> Contents(const std::string& path) {
    if (!platform::Files().Exists(path)) return {"absent"};
    try {
        std::unique_ptr<XBO_dBHandler> t;
        try {
            t = std::make_unique<XBO_dBHandler>(path, false, false);
        } catch (const EKestrelEncryption&) {
            t = std::make_unique<XBO_dBHandler>(path, false, false, kPassword);
        }
        std::vector<std::string> rows{t->IsEncrypted() ? "enciphered" : "plain"};
        for (t->Go(kGoFirst); !t->Eof(); t->Go(kGoNext)) {
            std::string row(1, static_cast<char>(t->RecordBuffer()[0]));
            for (int n = 1; n <= t->FieldCount(); ++n) row.append("|").append(t->GetString(n));
            rows.push_back(row);
        }
        return rows;
    } catch (const EKestrelError& e) {
        return {std::string("error: ") + e.what()};
    }
}

std::string Memo(int i, size_t length) {
    return std::string(length, static_cast<char>('a' + i % 26));
}

// The starting files: T (NAME C10, NOTES M) with three records and memos of the given flavour,
// and an earlier target C with one record of its own.
void MakeFiles(int flavour) {
    for (const char* path : {kTable, kTarget}) {
        CreateTable(path, "", flavour, {"NAME;C;10;0", "NOTES;M;10;0"});
        XBO_dBHandler t(path, false, true);
        const int rows = path == kTable ? 3 : 1;
        for (int i = 0; i < rows; ++i) {
            t.BlankRecord();
            t.PutString("NAME", std::string(path == kTable ? "ROW" : "OLD") + std::to_string(i));
            t.PutString("NOTES", Memo(i, 300 + 400 * i));
            t.Append();
        }
        t.CloseFile();
    }
}

struct Operation {
    const char* name;
    int flavour;
    const char* checked;  // the file whose contents must be old or new
    std::function<void()> run;
    std::function<void()> prepare = [] {};  // after the starting files are made
};

void AppendOne(bool shared) {
    XBO_dBHandler t(kTable, shared, true);
    t.BlankRecord();
    t.PutString("NAME", "NEW");
    t.PutString("NOTES", Memo(7, 900));
    t.Append();
    t.CloseFile();
}

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> operations = {
        {"append", kFlavourFoxPro, kTable, [] { AppendOne(false); }},
        {"shared append (header write)", kFlavourDbase3, kTable, [] { AppendOne(true); }},
        {"record write with a longer memo", kFlavourFoxPro, kTable,
         [] {
             XBO_dBHandler t(kTable, false, true);
             t.Go(2);
             t.PutString("NAME", "CHANGED");
             t.PutString("NOTES", Memo(9, 2000));
             t.PutRecord(2);
             t.CloseFile();
         }},
        {"memo write from the free chain", kFlavourDbase4, kTable, [] { AppendOne(false); },
         [] {
             // Record 3's memo shrinks from three blocks to one: two free blocks on the chain,
             // which the appended memo (two blocks) then takes.
             XBO_dBHandler t(kTable, false, true);
             t.Go(3);
             t.PutString("NOTES", Memo(5, 100));
             t.PutRecord(3);
             t.CloseFile();
         }},
        {"SetPassword", kFlavourDbase3, kTable,
         [] {
             XBO_dBHandler t(kTable, false, true);
             t.SetPassword(kPassword);
             t.CloseFile();
         }},
        {"copy", kFlavourFoxPro, kTarget,
         [] {
             XBO_dBHandler t(kTable, false, false);
             CopyTable(t, kTarget, "");
             t.CloseFile();
         }},
        {"sort", kFlavourDbase4, kTarget,
         [] {
             XBO_dBHandler t(kTable, false, false);
             SortTable(t, kTarget, "", TxbSortOrder::kDescending, "NAME");
             t.CloseFile();
         }},
        {"zap", kFlavourFoxPro, kTable,
         [] {
             XBO_dBHandler t(kTable, false, true);
             ZapTable(t);
             t.CloseFile();
         }},
    };
    return operations;
}

class FaultInjectionTest : public ::testing::TestWithParam<size_t> {
  protected:
    platform::MemoryFileSystem memory_;
    platform::ScopedOverride<platform::FileSystem> use_memory_{platform::SetFiles, memory_};
    testing::FixedClock clock_;
};

TEST_P(FaultInjectionTest, EveryFailedCallLeavesTheOldOrTheNewState) {
    const Operation& op = Operations()[GetParam()];
    SCOPED_TRACE(op.name);
    MakeFiles(op.flavour);
    op.prepare();
    std::map<std::string, std::string> initial;
    for (const std::string& path : memory_.Paths()) initial[path] = memory_.Get(path);
    auto restore = [&] {
        memory_.Clear();
        for (const auto& [path, bytes] : initial) memory_.Put(path, bytes);
    };
    const auto old_state = Contents(op.checked);
    const auto old_source = Contents(kTable);
    op.run();
    const auto new_state = Contents(op.checked);
    const auto new_paths = memory_.Paths();
    ASSERT_NE(old_state, new_state);

    FaultFiles faults(memory_);
    for (int k = 1;; ++k) {
        restore();
        faults.calls = 0;
        faults.fail_at = k;
        faults.failed.clear();
        std::string error;
        {
            platform::ScopedOverride use_faults(platform::SetFiles, faults);
            error = testing::ErrorOf(op.run);
        }
        SCOPED_TRACE("failing call " + std::to_string(k) + ": " + faults.failed);
        const auto state = Contents(op.checked);
        if (faults.failed.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(state, new_state);
            EXPECT_GT(k, 1) << "the operation wrote nothing";
            break;
        }
        EXPECT_TRUE(state == old_state || state == new_state) << ::testing::PrintToString(state);
        EXPECT_EQ(error.rfind(faults.failed, 0), 0u) << error;
        if (std::string(op.checked) != kTable) {
            EXPECT_EQ(Contents(kTable), old_source);
        }
        const auto paths = memory_.Paths();
        std::vector<std::string> initial_paths;
        for (const auto& entry : initial) initial_paths.push_back(entry.first);
        EXPECT_TRUE(paths == initial_paths || paths == new_paths)
            << "no temporary file is left behind: " << ::testing::PrintToString(paths);
        if (k > 500) FAIL() << "the operation never got through";
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultInjectionTest,
                         ::testing::Range(size_t{0}, Operations().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = Operations()[info.param].name;
                             std::string out;
                             for (char c : name) out += std::isalnum(uint8_t(c)) ? c : '_';
                             return out;
                         });

}  // namespace
}  // namespace kestrel
