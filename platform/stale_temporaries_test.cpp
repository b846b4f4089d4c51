/*
 * Checks name parsing against a table of shapes, and checks in a scratch folder that only
 * temporaries of an ended process under the right stem are removed.
 */
#include "platform/stale_temporaries.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file_system.h"

namespace platform {
namespace {

// Case of the stem does not matter and a missing extension is allowed. A second dot, a missing
// tilde, another stem, a non-digit, an empty counter or pid, or an eleven-digit pid each reject
// the name.
TEST(StaleTemporaries, ParsesOnlyTheShapeTemporaryNameBesideGives) {
    struct Case {
        const char* name;
        bool parsed;
        long pid;
    } cases[] = {
        {"~TEMPSORT.123-4.DBF", true, 123},
        {"~tempsort.123-4.dbf", true, 123},
        {"~TEMPSORT.123-4", true, 123},
        {"~TEMPSORT.123-4.FPT", true, 123},
        {"~TEMPSORT.123-4.old.DBF", false, 0},  // moved aside: may be the only complete copy
        {"TEMPSORT.123-4.DBF", false, 0},
        {"~TEMPSORTX.123-4.DBF", false, 0},
        {"~TEMPSORT.12a-4.DBF", false, 0},
        {"~TEMPSORT.123-.DBF", false, 0},
        {"~TEMPSORT.-4.DBF", false, 0},
        {"~TEMPSORT.12345678901-4.DBF", false, 0},
    };
    for (const Case& c : cases) {
        long pid = 0;
        EXPECT_EQ(ParseTemporaryName(c.name, "TEMPSORT", &pid), c.parsed) << c.name;
        if (c.parsed) {
            EXPECT_EQ(pid, c.pid) << c.name;
        }
    }
}

TEST(StaleTemporaries, RemovesThoseOfEndedProcessesOnly) {
    // The forked child exits at once. Reaping it with waitpid matters, because an unreaped child
    // can still be reached by kill and would not count as ended.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    // The folder name carries this process id so that parallel runs do not share files.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("stale_temporaries_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string dead = std::to_string(child);
    // The parent still runs, so its temporaries must stay.
    const std::string alive = std::to_string(getppid());
    const std::string names[] = {"~PRODUTOS." + dead + "-0.DBF", "~PRODUTOS." + dead + "-0.FPT",
                                 "~PRODUTOS." + dead + "-1.old.DBF", "~PRODUTOS." + alive + "-0.DBF",
                                 "~CONTAGEM." + dead + "-0.DBF", "PRODUTOS.DBF"};
    for (const std::string& name : names) std::ofstream(folder / name) << "x";

    // Only the two dead-process names of stem PRODUTOS go. The aside copy, the running process's
    // file, the other stem and the final file stay.
    EXPECT_EQ(RemoveStaleTemporaries((folder / "PRODUTOS.DBF").string()), 2);
    for (const std::string& name : names) {
        const bool gone = name == names[0] || name == names[1];
        EXPECT_EQ(std::filesystem::exists(folder / name), !gone) << name;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace platform
