// Sharing a table between real processes: forked children drive the engine directly, and
// concurrent appenders run the kestrel tool itself.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/kestrel_errors.h"
#include "xbase/sort/count_table_testing.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

// A child process that runs body, reports one byte through a pipe when it is ready, then waits
// for the parent's byte (or its end) before it leaves with _exit (no atexit handlers, no test
// framework in the child).
class Child {
  public:
    template <typename Body>
    explicit Child(Body body) {
        if (pipe(ready_) != 0 || pipe(go_) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready_[0]);
            close(go_[1]);
            int status = 0;
            try {
                body(*this);
            } catch (...) {
                status = 2;
            }
            _exit(status);
        }
        close(ready_[1]);
        close(go_[0]);
    }
    ~Child() {
        Release();
        Wait();
    }
    // In the child: tell the parent it may look now, then wait for Release.
    void ReadyAndWait() {
        char byte = 1;
        (void)!write(ready_[1], &byte, 1);
        (void)!read(go_[0], &byte, 1);
    }
    // In the child: tell the parent it may look now and go on.
    void Ready() {
        char byte = 1;
        (void)!write(ready_[1], &byte, 1);
    }
    // In the parent.
    bool WaitReady() {
        char byte;
        return read(ready_[0], &byte, 1) == 1;
    }
    void Release() {
        if (go_[1] >= 0) {
            close(go_[1]);
            go_[1] = -1;
        }
    }
    void Kill() { kill(pid_, SIGKILL); }
    int Wait() {
        if (pid_ <= 0) return status_;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

  private:
    int ready_[2];
    int go_[2];
    pid_t pid_ = 0;
    int status_ = 0;
};

class SharingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = testing::WriteCountTable(dir_.File("CONTAGEM.DBF"),
                                         {{"P1", "", 0}, {"P2", "", 0}, {"P3", "", 0}});
    }
    testing::TempDir dir_;
    std::string path_;
};

TEST_F(SharingTest, StepPastTheLastRecordSeesAnotherProcesssAppend) {
    XBO_dBHandler reader(path_, true, false);
    reader.Go(kGoLast);
    Child child([&](Child&) {
        XBO_dBHandler writer(path_, true, true);
        writer.BlankRecord();
        writer.PutString("CODIGO", "NEW");
        writer.Append();
    });
    ASSERT_EQ(child.Wait(), 0);
    reader.Go(kGoNext);
    ASSERT_FALSE(reader.Eof());
    EXPECT_EQ(reader.RecNo(), 4);
    EXPECT_EQ(reader.GetString("CODIGO"), "NEW");
}

TEST_F(SharingTest, RecordLockIsRefusedToAnotherProcessAndReleasedWhenItDies) {
    XBO_dBHandler mine(path_, true, true);
    Child holder([&](Child& self) {
        XBO_dBHandler t(path_, true, true);
        t.Go(2);
        if (!t.LockRecord()) _exit(3);
        self.ReadyAndWait();
    });
    ASSERT_TRUE(holder.WaitReady());
    mine.Go(2);
    EXPECT_FALSE(mine.LockRecord()) << "refused at once";
    EXPECT_FALSE(mine.LockTable());
    mine.Go(1);
    EXPECT_TRUE(mine.LockRecord()) << "other records stay free";
    mine.Unlock();
    holder.Kill();  // dies holding the lock
    holder.Wait();
    mine.Go(2);
    EXPECT_TRUE(mine.LockRecord());
    mine.Unlock();
}

TEST_F(SharingTest, ExclusiveOpenIsRefusedWhileAnotherProcessHoldsTheTable) {
    Child holder([&](Child& self) {
        XBO_dBHandler t(path_, true, false);
        self.ReadyAndWait();
    });
    ASSERT_TRUE(holder.WaitReady());
    EXPECT_EQ(testing::ErrorOf([&] { XBO_dBHandler exclusive(path_, false, true); }),
              fmt::format("Access denied to file {}", path_));
    { XBO_dBHandler shared(path_, true, false); }  // sharing is fine
    holder.Release();
    ASSERT_EQ(holder.Wait(), 0);
    Child exclusive_holder([&](Child& self) {
        XBO_dBHandler t(path_, false, false);
        self.ReadyAndWait();
    });
    ASSERT_TRUE(exclusive_holder.WaitReady());
    EXPECT_THROW(XBO_dBHandler(path_, true, false), EKestrelError) << "even a shared open";
}

TEST_F(SharingTest, ConcurrentAppendersThroughTheToolLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kLines = 150;
    std::vector<FILE*> pipes;
    for (int w = 0; w < kWriters; ++w) {
        std::string input = dir_.File(fmt::format("in{}.csv", w));
        std::ofstream out(input);
        for (int i = 0; i < kLines; ++i) out << fmt::format("W{}-{},L{},{}\n", w, i, w, i);
        out.close();
        std::string command =
            fmt::format("'{}/kestrel' append '{}' < '{}' 2>&1", QPC_BIN_DIR, path_, input);
        pipes.push_back(popen(command.c_str(), "r"));
        ASSERT_NE(pipes.back(), nullptr);
    }
    for (FILE* p : pipes) {
        char buf[512];
        std::string output;
        while (fgets(buf, sizeof buf, p)) output += buf;
        EXPECT_EQ(pclose(p), 0) << output;
    }
    XBO_dBHandler t(path_, false, false);
    ASSERT_EQ(t.RecordCount(), 3 + kWriters * kLines);
    std::set<std::string> seen;
    for (t.Go(kGoFirst); !t.Eof(); t.Go(kGoNext)) seen.insert(t.GetString("CODIGO"));
    EXPECT_EQ(seen.size(), size_t(3 + kWriters * kLines)) << "every record once";
    auto bytes = testing::ReadBytes(path_);
    EXPECT_EQ(bytes.size(), 129u + 31u * (3 + kWriters * kLines) + 1);
    EXPECT_EQ(bytes.back(), 0x1A);
    EXPECT_EQ(GetLE32(&bytes[4]), uint32_t(3 + kWriters * kLines));
}

// A table another process holds exclusively: append waits up to --wait for it, then names it as
// in use rather than failing at once with a message that reads like a permission problem.
TEST_F(SharingTest, AppendWaitsForATableAnotherProcessHolds) {
    std::string input = dir_.File("in.csv");
    std::ofstream(input) << "WAITED,L1,1\n";
    auto append = [&](const char* wait) {
        std::string command = fmt::format("'{}/kestrel' append --wait {} '{}' < '{}' 2>&1",
                                          QPC_BIN_DIR, wait, path_, input);
        return popen(command.c_str(), "r");
    };
    auto finish = [](FILE* p, std::string& output) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) output += buf;
        int status = pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    Child holder([&](Child& self) {
        XBO_dBHandler t(path_, false, false);
        self.ReadyAndWait();
    });
    ASSERT_TRUE(holder.WaitReady());
    std::string output;
    EXPECT_EQ(finish(append("0.2"), output), 2);
    EXPECT_NE(output.find("is in use by another process"), std::string::npos) << output;

    FILE* waiting = append("20");
    usleep(300 * 1000);
    // The waiting tool inherited the holder's release pipe, so the holder is ended instead.
    holder.Kill();
    holder.Wait();
    output.clear();
    EXPECT_EQ(finish(waiting, output), 0) << output;
    XBO_dBHandler t(path_, false, false);
    EXPECT_EQ(t.RecordCount(), 4);
}

}  // namespace
}  // namespace kestrel
