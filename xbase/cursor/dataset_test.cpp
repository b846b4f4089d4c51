/*
 * Exercises TKestrelDataSet against small tables built in a temporary folder, covering opening,
 * navigation over deleted records, edit and post, record locks, bookmarks, filters, copy, zap,
 * locate, index files and event order. Each test uses the DataSetTest fixture, which owns a fixed
 * clock, a temporary folder and one cursor, and most open the cursor through OpenCounts so it is
 * set up as the application sets it up. Most checks read what the cursor shows (RecNo, Eof, Bof,
 * State, field values). Where the exact effect of a write matters, a test compares the raw bytes
 * of the table file instead.
 */
#include "xbase/cursor/dataset.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_system_wrapper.h"
#include "platform/folders.h"
#include "platform/scoped_override.h"
#include "xbase/cursor/dataset_alias.h"
#include "xbase/cursor/dataset_test_util.h"
#include "xbase/dbf_object.h"
#include "xbase/kestrel_errors.h"

namespace kestrel {
namespace {

using testing::ErrorOf;

class DataSetTest : public ::testing::Test {
  protected:
    // CONTAGEM.DBF with the given rows (CODIGO, LOJA, ESTOQUE raw; "*" first marks deleted).
    std::string Counts(const std::vector<std::vector<std::string>>& rows) {
        // A row may be shorter than the field list because MakeTable blanks each record first and
        // fills only the texts given, so {"1"} sets just CODIGO and leaves LOJA and ESTOQUE blank.
        return testing::MakeTable(dir_.File("CONTAGEM.DBF"), testing::kCountTableFields, rows);
    }
    // Builds the table, then opens it through ConfigureLikeApplication, which also turns
    // TranslateASCII off as the application does.
    void OpenCounts(const std::vector<std::vector<std::string>>& rows) {
        Counts(rows);
        testing::ConfigureLikeApplication(ds_, dir_.Path().string(), "CONTAGEM");
        ds_.Open();
    }
    std::vector<std::string> Codes() {
        std::vector<std::string> codes;
        // Stops at Eof, so it collects only the records the cursor shows under its current
        // deleted-record and filter rules, and it leaves the cursor at Eof.
        for (ds_.First(); !ds_.Eof(); ds_.Next()) {
            codes.push_back(ds_.FieldByName("CODIGO").AsString());
        }
        return codes;
    }

    // The tests drive this clock: one sets now before a Post so the header date is known, and the
    // lock test checks slept_ms to prove there was no retry wait.
    testing::FixedClock clock_;
    testing::TempDir dir_;
    TKestrelDataSet ds_;
};

// The real file system, counting the flushes of every file it opens.
class FlushCounter : public platform::FileSystemWrapper {
  public:
    int flushes = 0;

  protected:
    class File : public platform::FileWrapper {
      public:
        File(std::unique_ptr<platform::File> real, int* flushes)
            : FileWrapper(std::move(real)), flushes_(flushes) {}
        bool Flush() override {
            ++*flushes_;
            return FileWrapper::Flush();
        }

      private:
        int* flushes_;
    };
    // Every file opened while this file system is installed is wrapped with a pointer to the same
    // counter, so flushes totals across all of them.
    std::unique_ptr<platform::File> WrapFile(std::unique_ptr<platform::File> file,
                                             const std::string&) override {
        return std::make_unique<File>(std::move(file), &flushes);
    }
};

// A cursor given nothing but its folder and table: it opens the table shared with other programs
// and writable, locks records where they look for the locks, hides deleted records but counts
// them, applies no filter until asked, reads text from the OEM code page, names a 10-digit whole
// number field an integer, stamps user 0 into the header and leaves flushing to the system.
TEST_F(DataSetTest, AnUnconfiguredCursorBehavesAsItsDefaultsSay) {
    EXPECT_FALSE(ds_.Active());
    std::vector<std::string> fields = testing::kCountTableFields;
    // Gives the integer-kind check at the field list's end a field to look at.
    fields.push_back("TOTAL;N;10;0");
    const std::string path =
        testing::MakeTable(dir_.File("CONTAGEM.DBF"), fields,
                           {{"P\x87O", "01", "     1"}, {"*", "2", "02"}, {"3", "02", "     3"}});
    std::vector<uint8_t> bytes = testing::ReadBytes(path);
    // A nonzero stamp is planted so the check after Close can see the cursor write 0 over it.
    PutLE32(&bytes[20], 0x01020304);  // the user ID of the last header write
    testing::WriteBytes(path, bytes);
    FlushCounter files;
    platform::ScopedOverride use_files(platform::SetFiles, files);

    ds_.SetDatabaseName(dir_.Path().string());
    ds_.SetTableName("CONTAGEM");
    ds_.SetFilter("LOJA = '02'");
    ds_.Open();
    // Record 1 has LOJA 01 and still appears, because SetFilter alone does not filter until
    // Filtered is set; record 2 is hidden only because it is deleted.
    EXPECT_EQ(Codes(), (std::vector<std::string>{"P\xE7O", "3"}));  // Windows-1252 c-cedilla
    // 3, not 2: the deleted record is counted.
    EXPECT_EQ(ds_.RecordCount(), 3);
    EXPECT_EQ(ds_.FieldByName("TOTAL").Kind(), TxbFieldKind::kInteger);
    { XBO_dBHandler other_program(path, true, false); }
    ds_.First();
    ds_.Edit();
    // This handler stays open so it can try the lock that Edit took on record 1.
    XBO_dBHandler other_program(path, true, true);
    other_program.Go(1);
    EXPECT_FALSE(other_program.LockRecord()) << "the record being edited is locked";
    ds_.FieldByName("ESTOQUE").SetAsInteger(9);
    ds_.Post();
    // Post wrote a record with no flush at all while AutoFlush is off.
    EXPECT_EQ(files.flushes, 0);
    ds_.Close();
    // Closing rewrote the header with user 0 over the planted value.
    EXPECT_EQ(GetLE32(&testing::ReadBytes(path)[20]), 0u);

    ds_.SetAutoFlush(true);
    ds_.Open();
    ds_.Edit();
    ds_.FieldByName("ESTOQUE").SetAsInteger(8);
    // The count is taken just before Post, so flushes from Open and Edit are not credited to the
    // write.
    const int flushes_before_post = files.flushes;
    ds_.Post();
    EXPECT_GT(files.flushes, flushes_before_post) << "AutoFlush flushes every record write";
    ds_.Close();  // while the counting file system is still installed
}

TEST_F(DataSetTest, OpenAddsExtensionFindsNamesWithoutCaseAndReportsMissingFiles) {
    testing::MakeTable(dir_.File("PRODUTOS.DBF"), {"CODIGO;C;20;0", "DESCRICAO;C;40;0"},
                       {{"1", "A"}});
    // Neither folder nor table is set yet, and the missing table name is what Open reports.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds_.Open(); }), "Table name missing");
    ds_.SetDatabaseName(dir_.Path().string() + "/");
    ds_.SetTableName("produtos");
    ds_.Open();
    // The lower-case name found PRODUTOS.DBF on disk, and TableName keeps the name as given with
    // ".DBF" added.
    EXPECT_EQ(ds_.TableName(), "produtos.DBF");
    EXPECT_EQ(ds_.FieldCount(), 2);
    EXPECT_EQ(ds_.FieldByName("descricao").AsString(), "A");
    // Renaming the table is refused while the dataset is open.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds_.SetTableName("X"); }),
              "Cannot perform this operation on an open dataset");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds_.FieldByName("PRECO"); }),
              "Field 'PRECO' not found");
    ds_.Close();
    // Once closed, the cursor refuses even read-only queries such as RecordCount and RecNo.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds_.RecordCount(); }),
              "Cannot perform this operation on a closed dataset");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds_.RecNo(); }),
              "Cannot perform this operation on a closed dataset");
    ds_.SetTableName("NADA");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds_.Open(); }),
              fmt::format("Cannot find file {}/NADA.DBF", dir_.Path().string()));
    EXPECT_FALSE(ds_.Active());
}

// A folder set as DatabaseName loses one trailing delimiter and becomes an alias of itself;
// "Default Directory" opens tables beside the program.
TEST_F(DataSetTest, DatabaseNameFolderBecomesAnAliasAndDefaultDirectoryIsTheProgramFolder) {
    TxbAliasList process_list;
    // The alias the cursor adds goes into this test's own list, not the process instance.
    platform::ScopedOverride use(&TxbAliasList::SetInstance, process_list);
    const std::string folder = dir_.Path().string();
    ds_.SetDatabaseName(folder + "/");
    EXPECT_EQ(ds_.DatabaseName(), folder);
    // After SetDatabaseName the folder, without its trailing delimiter, is both the alias name and
    // its target.
    EXPECT_EQ(process_list.Find(folder), folder);
    ds_.SetDatabaseName("Default Directory");
    ds_.SetTableName("QPC_DEFAULT_DIR_TEST");
    // "Default Directory" resolves to the program folder, so the table is made there and removed
    // at the end.
    std::string in_program_folder = platform::ProgramFolder() + "/QPC_DEFAULT_DIR_TEST.DBF";
    testing::MakeTable(in_program_folder, testing::kCountTableFields, {{"P"}});
    ds_.Open();
    EXPECT_EQ(ds_.FieldByName("CODIGO").AsString(), "P");
    ds_.Close();
    std::filesystem::remove(in_program_folder);
}

TEST_F(DataSetTest, NavigationSkipsDeletedAndSetsEofBof) {
    // Records 2 and 4 are deleted; only 1 and 3 are shown.
    OpenCounts({{"1"}, {"*", "2"}, {"3"}, {"*", "4"}});
    EXPECT_EQ(Codes(), (std::vector<std::string>{"1", "3"}));
    ds_.First();
    EXPECT_TRUE(ds_.Bof());
    EXPECT_FALSE(ds_.Eof());
    // Last stands on record 3, the last one shown, and Eof is already true there.
    ds_.Last();
    EXPECT_EQ(ds_.RecNo(), 3);
    EXPECT_TRUE(ds_.Eof());
    // Prior from 3 steps over deleted record 2 and lands on 1; a further Prior sets Bof and stays
    // on 1.
    ds_.Prior();
    EXPECT_EQ(ds_.RecNo(), 1);
    ds_.Prior();
    EXPECT_TRUE(ds_.Bof());
    EXPECT_EQ(ds_.RecNo(), 1);
    ds_.SetRecNo(2);  // directly, deleted or not
    EXPECT_EQ(ds_.FieldByName("CODIGO").AsString(), "2");
    // The table has 4 records, deleted ones included, so 5 is out of range.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds_.SetRecNo(5); }),
              "Record request beyond range of table");
    // By default RecordCount counts deleted records (4); with ExactCount it counts only the shown
    // ones (2).
    EXPECT_EQ(ds_.RecordCount(), 4);
    ds_.SetExactCount(true);
    EXPECT_EQ(ds_.RecordCount(), 2);
    EXPECT_EQ(ds_.RecNo(), 2);  // back where it was
    ds_.SetRecNo(1);
    ds_.Edit();
    ds_.FieldByName("LOJA").SetAsString("77");
    EXPECT_EQ(ds_.RecordCount(), 2);  // counting keeps the pending change
    ds_.Post();
    EXPECT_EQ(ds_.FieldByName("LOJA").AsString(), "77");
    ds_.SetUseDeleted(true);
    // With UseDeleted the two deleted records appear in order again.
    EXPECT_EQ(Codes(), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(DataSetTest, AllDeletedIsEmptyButCountsRecords) {
    OpenCounts({{"*", "1"}, {"*", "2"}});
    EXPECT_TRUE(ds_.IsEmpty());
    // With every record deleted the cursor shows nothing, so it stands at both ends at once, while
    // RecordCount still reports both records.
    EXPECT_TRUE(ds_.Eof() && ds_.Bof());
    EXPECT_EQ(ds_.RecordCount(), 2);
}

TEST_F(DataSetTest, DeleteOfLastVisibleRecordStandsOnPreviousWithEof) {
    // Records 1, 2 and 4 are shown; 3 and 5 are deleted.
    OpenCounts({{"1"}, {"2"}, {"*", "3"}, {"4"}, {"*", "5"}});
    ds_.SetRecNo(2);
    ds_.Delete();  // moves on to the next visible record
    EXPECT_EQ(ds_.RecNo(), 4);
    EXPECT_FALSE(ds_.Eof());
    ds_.Delete();  // the last visible one
    // After record 4 there is no later shown record, so the cursor falls back to record 1, the
    // previous one shown, and sets Eof, not Bof.
    EXPECT_EQ(ds_.RecNo(), 1);
    EXPECT_TRUE(ds_.Eof());
    EXPECT_FALSE(ds_.Bof());
    ds_.Delete();
    EXPECT_TRUE(ds_.IsEmpty());
    ds_.SetUseDeleted(true);
    // Deleted records must be shown for the cursor to reach record 4 and recall it.
    ds_.SetRecNo(4);
    ds_.Recall();
    ds_.SetUseDeleted(false);
    // Only the recalled record is left visible.
    EXPECT_EQ(Codes(), (std::vector<std::string>{"4"}));
}

TEST_F(DataSetTest, EditAndPostRewriteOnlyTheRecordAndHeaderStamps) {
    const std::string path = testing::MakeTable(
        dir_.File("COMUNICA.DBF"), {"OPERACAO;C;1;0", "ARQUIVO;C;12;0"}, {{"D", "CONTAGEM.DBF"}});
    std::vector<uint8_t> before = testing::ReadBytes(path);
    testing::ConfigureLikeApplication(ds_, dir_.Path().string(), "COMUNICA");
    ds_.Open();
    // Edit and Post run at this fixed time, so the header date bytes are known.
    clock_.now = {2027, 3, 4, 10, 11, 12, 13};
    ds_.Edit();
    ds_.FieldByName("OPERACAO").SetAsString("X");
    ds_.Post();
    ds_.Close();
    std::vector<uint8_t> after = testing::ReadBytes(path);
    ASSERT_EQ(after.size(), before.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i] != before[i]) changed.push_back(i);
    }
    // The header length, read from the header, is where the first record starts; byte 0 of a
    // record is its deletion flag, so record + 1 is OPERACAO's first byte.
    const size_t record = GetLE16(after.data() + kHdrHeaderLength);
    // Only the header stamps at 1 to 3 and 16 to 19 and the one changed field byte differ: no
    // other byte of the file is rewritten.
    EXPECT_EQ(changed, (std::vector<size_t>{1, 2, 3, 16, 17, 18, 19, record + 1}));
    // The year byte for 2027 from the clock is 27.
    EXPECT_EQ(after[1], 27);
    EXPECT_EQ(after[record + 1], 'X');
}

TEST_F(DataSetTest, InsertPostsZeroIntoUnsetNumbersAndCancelReturns) {
    OpenCounts({{"1", "01", "     5"}, {"2", "01", "     6"}});
    ds_.SetRecNo(2);
    ds_.Insert();
    EXPECT_EQ(ds_.State(), TxbDataSetState::kInsert);
    ds_.FieldByName("CODIGO").SetAsString("9");
    ds_.Post();
    // The inserted record is appended as record 3 rather than placed at position 2.
    EXPECT_EQ(ds_.RecNo(), 3);
    // ESTOQUE was never set, yet the posted record holds a zero, not blanks.
    EXPECT_EQ(ds_.Handler().GetRaw("ESTOQUE"), "     0");
    ds_.SetRecNo(1);
    ds_.Append();
    ds_.Cancel();
    // Cancel of an Append returns to the record it left and adds nothing, so the count stays 3.
    EXPECT_EQ(ds_.RecNo(), 1);
    EXPECT_EQ(ds_.RecordCount(), 3);
    // Moving away from a changed row posts it; from an unchanged one cancels it.
    ds_.Edit();
    ds_.FieldByName("ESTOQUE").SetAsInteger(77);
    // Next posts the pending change before moving, leaving the cursor browsing.
    ds_.Next();
    EXPECT_EQ(ds_.State(), TxbDataSetState::kBrowse);
    ds_.SetRecNo(1);
    EXPECT_EQ(ds_.FieldByName("ESTOQUE").AsInteger(), 77);
    ds_.Close();
    ds_.SetReadOnly(true);
    ds_.Open();
    // A read-only open refuses Edit outright.
    EXPECT_THROW(ds_.Edit(), EDatabaseError);
}

// The lock is held by a separate process, as another program sharing the table would hold it.
TEST_F(DataSetTest, EditOfRecordLockedByAnotherProcessFailsAtOnce) {
    const std::string path = Counts({{"1"}, {"2"}});
    // The child writes to ready once it holds the lock; the parent writes to done when the child
    // may release it.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each failing step leaves its own status, so the parent's check for 0 shows the lock was
        // taken and both pipe steps worked.
        int status = 1;
        try {
            XBO_dBHandler holder(path, true, true);
            holder.Go(2);
            status = holder.LockRecord() ? 0 : 2;
            char c = 'x';
            if (write(ready[1], &c, 1) != 1) status = 3;
            if (read(done[0], &c, 1) != 1) status = 4;
        } catch (...) {
            status = 5;
        }
        // _exit leaves without running the exit handlers and static destructors copied from the
        // parent process.
        _exit(status);
    }
    char c;
    // Blocks until the child holds the lock on record 2.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    testing::ConfigureLikeApplication(ds_, dir_.Path().string(), "CONTAGEM");
    ds_.Open();
    ds_.SetRecNo(2);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds_.Edit(); }), "Record is locked by another user");
    EXPECT_EQ(ds_.State(), TxbDataSetState::kBrowse);
    EXPECT_EQ(clock_.slept_ms, 0);  // one attempt, no waiting
    ds_.SetRecNo(1);
    ds_.Edit();  // another record is free
    ds_.Cancel();
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    // Once the child has exited, its lock is gone, which the second Edit of record 2 relies on.
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ds_.SetRecNo(2);
    ds_.Edit();  // released with the other process
    ds_.Cancel();
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(DataSetTest, Bookmarks) {
    OpenCounts({{"1"}, {"2"}, {"3"}});
    ds_.SetRecNo(3);
    const std::string mark = ds_.GetBookmark();
    // A bookmark is the record number right-aligned in ten characters.
    EXPECT_EQ(mark, "         3");
    ds_.First();
    ds_.GotoBookmark(mark);
    EXPECT_EQ(ds_.RecNo(), 3);
    EXPECT_TRUE(ds_.BookmarkValid(mark));
    // The table has only 3 records, so record 4 is not valid.
    EXPECT_FALSE(ds_.BookmarkValid("         4"));
    EXPECT_FALSE(ds_.BookmarkValid("0"));
    // Text that is not a record number is an error naming the table, not just an invalid bookmark.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds_.GotoBookmark("x1"); }),
              "Bookmark is invalid for table CONTAGEM.DBF");
}

TEST_F(DataSetTest, FilterExpressionAndOnFilterRecord) {
    // Record 14 matches LOJA 02 but is deleted, and record 13 stores "ab" in lower case.
    OpenCounts({{"10", "01"}, {"11", "02"}, {"12", "02"}, {"13", "ab"}, {"*", "14", "02"}});
    ds_.SetFilter("LOJA = '02'");
    ds_.SetFiltered(true);
    // 14 stays hidden despite matching, since deleted records are hidden before the filter
    // applies.
    EXPECT_EQ(Codes(), (std::vector<std::string>{"11", "12"}));
    // A record written so that it no longer satisfies the filter leaves it.
    ds_.First();
    ds_.Edit();
    ds_.FieldByName("LOJA").SetAsString("03");
    ds_.Post();
    EXPECT_EQ(Codes(), (std::vector<std::string>{"12"}));
    ds_.SetFilter("LOJA = 'AB'");
    // By default 'AB' does not match the stored "ab".
    EXPECT_TRUE(Codes().empty());
    ds_.SetFilterOptions({true, false});
    // With the first option on, 'AB' now matches "ab", so record 13 is shown.
    EXPECT_EQ(Codes(), (std::vector<std::string>{"13"}));
    ds_.SetFilter("");
    // With the expression cleared, only this handler filters: even codes 10 and 12 pass, and 14 is
    // still hidden as deleted.
    ds_.OnFilterRecord = [](TKestrelDataSet& ds, bool& accept) {
        accept = ds.FieldByName("CODIGO").AsInteger() % 2 == 0;
    };
    ds_.First();
    EXPECT_EQ(Codes(), (std::vector<std::string>{"10", "12"}));
    ds_.SetFiltered(false);
    // Filtered off shows the four records that are not deleted.
    EXPECT_EQ(Codes().size(), 4u);
    ds_.SetFilter("ESTOQUE");
    // A non-logical expression is accepted by SetFilter and rejected only when filtering is turned
    // on.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds_.SetFiltered(true); }),
              "Filter expression ESTOQUE is not logical");
}

TEST_F(DataSetTest, CopyIsBusyWhileItRunsAndEndsOnFirstRecord) {
    OpenCounts({{"1"}, {"*", "2"}, {"3"}});
    ds_.SetRecNo(3);
    std::vector<std::string> seen;
    // Only a status call whose first argument is -1 records the error that RecNo raises while the
    // copy is running.
    ds_.OnStatus = [&](int a, int, int) {
        if (a == -1) seen.push_back(ErrorOf<EDatabaseError>([&] { ds_.RecNo(); }));
    };
    ds_.CopyFile(dir_.File("COPIA"), "");
    // Exactly one such call was made, and the cursor was busy at that moment.
    EXPECT_EQ(seen, (std::vector<std::string>{"Table is busy copying"}));
    // The copy began at record 3 and still ends on the first record.
    EXPECT_EQ(ds_.RecNo(), 1);
    EXPECT_EQ(ds_.Busy(), TxbBusyState::kNone);
    TKestrelDataSet copy;
    testing::ConfigureLikeApplication(copy, dir_.Path().string(), "COPIA");
    copy.Open();
    EXPECT_EQ(copy.RecordCount(), 2);  // the deleted record is not visible, so not copied
    // A failing copy still clears the busy state.
    EXPECT_THROW(ds_.CopyFile(dir_.File("NOFOLDER/X.DBF"), ""), EKestrelError);
    EXPECT_EQ(ds_.Busy(), TxbBusyState::kNone);
    EXPECT_EQ(ds_.RecNo(), 1);
}

TEST_F(DataSetTest, ZapEmptiesOnlyAnExclusiveTable) {
    OpenCounts({{"1"}, {"2"}});
    EXPECT_EQ(ErrorOf([&] { ds_.Zap(); }),
              fmt::format("Zap requires full access to file {}", ds_.Handler().FileName()));
    ds_.Close();
    ds_.SetExclusive(true);
    ds_.Open();
    ds_.Zap();
    EXPECT_TRUE(ds_.IsEmpty());
    EXPECT_EQ(ds_.RecordCount(), 0);
}

TEST_F(DataSetTest, LocateAndLookupReturnWhereTheyStood) {
    OpenCounts({{"100", "01", "     5"}, {"120", "02", "     7"}, {"1234", "02", "     9"}});
    ds_.SetRecNo(1);
    // With the second option on, "123" matches CODIGO "1234" of record 3 as a prefix, while "120"
    // at record 2 does not match.
    EXPECT_TRUE(ds_.Locate("LOJA;CODIGO", {"02", "123"}, {false, true}));
    EXPECT_EQ(ds_.RecNo(), 3);
    // A failed Locate leaves the cursor where it was.
    EXPECT_FALSE(ds_.Locate("LOJA", {"03"}));
    EXPECT_EQ(ds_.RecNo(), 3);
    EXPECT_EQ(ds_.Lookup("CODIGO", {"120"}, "ESTOQUE"), TxbFieldValue(int64_t{7}));
    // Without options "12" matches neither "120" nor "1234", so Lookup gives an empty value and,
    // like the first Lookup, does not move the cursor.
    EXPECT_EQ(ds_.Lookup("CODIGO", {"12"}, "ESTOQUE"), TxbFieldValue());
    EXPECT_EQ(ds_.RecNo(), 3);
}

TEST_F(DataSetTest, IndexFilesAreOpenedOrRefused) {
    Counts({{"1"}});
    testing::ConfigureLikeApplication(ds_, dir_.Path().string(), "CONTAGEM");
    ds_.SetIndexFiles({"CODIGO"});
    // The name given is used as is, with ".ndx" appended, for the missing index file.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ds_.Open(); }),
              fmt::format("Cannot find file {}/CODIGO.ndx", dir_.Path().string()));
    EXPECT_FALSE(ds_.Active());
    // The file on disk is lower case, yet "CODIGO" now finds it.
    testing::WriteBytes(dir_.File("codigo.ndx"), std::vector<uint8_t>(512, 0));
    ds_.SetIndexFiles({"CODIGO", "CODIGO.NDX"});  // the second is the same file: skipped
    ds_.Open();
    // Naming an index file that is already open, even in different case, is an error.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] {
                  ds_.SetIndexFiles({"CODIGO", "codigo.ndx"});
              }),
              fmt::format("Index file {}/codigo.ndx already open", dir_.Path().string()));
}

TEST_F(DataSetTest, EventsFireAroundOperations) {
    OpenCounts({{"1"}, {"2"}});
    std::vector<std::string> log;
    auto record = [&log](const char* name) {
        return [&log, name](TKestrelDataSet&) { log.push_back(name); };
    };
    ds_.BeforeEdit = record("BeforeEdit");
    ds_.AfterEdit = record("AfterEdit");
    ds_.BeforePost = record("BeforePost");
    ds_.AfterPost = record("AfterPost");
    ds_.BeforeScroll = record("BeforeScroll");
    ds_.AfterScroll = record("AfterScroll");
    ds_.BeforeClose = record("BeforeClose");
    ds_.AfterClose = record("AfterClose");
    ds_.Edit();
    ds_.FieldByName("LOJA").SetAsString("9");
    // The change is posted by Next before it scrolls, so both post events come before both scroll
    // events.
    ds_.Next();
    ds_.Close();
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost",
                                             "BeforeScroll", "AfterScroll", "BeforeClose",
                                             "AfterClose"}));
}

}  // namespace
}  // namespace kestrel
