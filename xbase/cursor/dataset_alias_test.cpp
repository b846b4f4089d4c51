#include "xbase/cursor/dataset_alias.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/folders.h"
#include "platform/windows_env.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

// The aliases of kestrel.cfg's "Alias" section (any case, blanks around names and values dropped,
// comments and other sections ignored, the first of two lines for one alias kept), Windows paths
// mapped into the environment, folders taken as they are and "Default Directory" as the
// program's folder; a non-empty folder ends with "/".
TEST(AliasList, ResolvesAliasesFoldersAndTheDefaultDirectory) {
    testing::TempDir dir;
    const std::string cfg = dir.File("kestrel.cfg");
    std::ofstream(cfg) << "[Paths]\nDADOS=/nowhere\n[alias]\n; a comment\n DADOS = "
                       << dir.Path().string() << "\nWIN=C:\\Dados\\Loja\ndados=/elsewhere\n";
    TxbAliasList list;
    list.Load(cfg);
    EXPECT_EQ(ResolveDatabaseFolder("dados", list), dir.Path().string() + "/");
    EXPECT_EQ(ResolveDatabaseFolder("WIN", list), platform::MapWindowsPath("C:\\") + "Dados/Loja/");
    EXPECT_TRUE(platform::MapWindowsPath("C:\\").ends_with("/drive_c/"));
    EXPECT_EQ(ResolveDatabaseFolder("/some/folder", list), "/some/folder/");
    EXPECT_EQ(ResolveDatabaseFolder("", list), "");
    EXPECT_EQ(ResolveDatabaseFolder("default directory", list), platform::ProgramFolder() + "/");
    EXPECT_TRUE(list.Contains("Default Directory"));
}

}  // namespace
}  // namespace kestrel
