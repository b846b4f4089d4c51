#include "xbase/dataset_alias.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "xbase/testing_util.h"

namespace kestrel {
namespace {

// The aliases of kestrel.cfg's "Alias" section (any case, blanks around names and values dropped,
// comments and other sections ignored), Windows paths mapped into the environment, folders taken
// as they are and "Default Directory" as the program's folder; a non-empty folder ends with "/".
TEST(AliasList, ResolvesAliasesFoldersAndTheDefaultDirectory) {
    testing::TempDir dir;
    const std::string cfg = dir.File("kestrel.cfg");
    std::ofstream(cfg) << "[Paths]\nDADOS=/nowhere\n[alias]\n; a comment\n DADOS = "
                       << dir.Path().string() << "\nWIN=C:\\Dados\\Loja\n";
    TxbAliasList list;
    list.Load(cfg);
    EXPECT_EQ(ResolveDatabaseFolder("dados", list), dir.Path().string() + "/");
    EXPECT_EQ(ResolveDatabaseFolder("WIN", list), MapWindowsPath("C:\\") + "Dados/Loja/");
    EXPECT_TRUE(MapWindowsPath("C:\\").ends_with("/drive_c/"));
    EXPECT_EQ(ResolveDatabaseFolder("/some/folder", list), "/some/folder/");
    EXPECT_EQ(ResolveDatabaseFolder("", list), "");
    EXPECT_EQ(ResolveDatabaseFolder("default directory", list), ProgramFolder() + "/");
    EXPECT_TRUE(list.Contains("Default Directory"));
}

}  // namespace
}  // namespace kestrel
