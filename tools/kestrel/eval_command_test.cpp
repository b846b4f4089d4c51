// kestrel eval: one line per visible record, and the engine's message for a bad expression.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/kestrel/commands.h"
#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/testing_util.h"

namespace kestrel::cli {
namespace {

// Holds the exit status and both captured streams of one run, so a test can check standard output
// and the error message separately.
struct EvalRun {
    int status;
    std::string out;
    std::string err;
};

// Runs kestrel in-process with an empty standard input; argc is 4 because argv holds exactly the
// program name, the subcommand, the file and the expression.
EvalRun Eval(const std::string& file, const std::string& expression) {
    const char* argv[] = {"kestrel", "eval", file.c_str(), expression.c_str()};
    std::istringstream in;
    std::ostringstream out, err;
    const int status = RunKestrel(4, argv, in, out, err);
    return {status, out.str(), err.str()};
}

class EvalCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = dir_.File("CONTAGEM.DBF");
        // Five fields, one of each kind the rows below evaluate: text, number, date and logical.
        ASSERT_TRUE(
            CreateTable(file_, "", 3,
                        {"CODIGO;C;6;0", "LOJA;C;4;0", "ESTOQUE;N;6;0", "DATA;D;8;0", "OK;L;1;0"}));
        // The handler is opened for writing and closed when it leaves SetUp, so each Eval run
        // reads a finished file.
        XBO_dBHandler table(file_, false, true);
        for (int i = 1; i <= 2; ++i) {
            table.BlankRecord();
            table.PutString("CODIGO", "P" + std::to_string(i));
            table.PutString("LOJA", "0" + std::to_string(i));
            // 1.5 > 2 is false for record 1, so it gets -3, and 3.0 > 2 is true for record 2, so
            // it gets 12; ESTOQUE/2 then prints -1.5 and 6.
            table.PutNumber("ESTOQUE", i * 1.5 > 2 ? 12 : -3);
            if (i == 1) table.PutString("DATA", "20260105");
            table.PutLogical("OK", i == 1);
            table.Append();
        }
    }
    testing::TempDir dir_;
    std::string file_;
};

TEST_F(EvalCommand, PrintsTypeAndValuePerRecord) {
    struct Row {
        const char* expression;
        const char* out;
    };
    // Each row is a separate eval run. The IIF row shows that the type code can differ per record:
    // 3 for the text of record 1 and 4 for the number of record 2.
    for (const Row& row : {
             Row{"LOJA+CODIGO", "3\t01  P1    \n3\t02  P2    \n"},
             Row{"ESTOQUE/2", "4\t-1.5\n4\t6\n"},
             Row{"DATA", "6\t20260105\n6\t        \n"},
             Row{"OK .AND. RECNO() = 1", "8\tT\n8\tF\n"},
             Row{"IIF(OK, 'sim', 1)", "3\tsim\n4\t1\n"},
         }) {
        const EvalRun run = Eval(file_, row.expression);
        EXPECT_EQ(run.status, 0) << row.expression << ": " << run.err;
        EXPECT_EQ(run.out, row.out) << row.expression;
    }
}

// A parse failure and a type mismatch both give a nonzero status, and the engine's message is the
// whole of standard error.
TEST_F(EvalCommand, ReportsTheEnginesMessage) {
    EvalRun run = Eval(file_, "LOJA+");
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, "Syntax Error in expression \"LOJA+\"\n");
    run = Eval(file_, "LOJA+ESTOQUE");
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, "The two sides of an operation do not match\n");
}

}  // namespace
}  // namespace kestrel::cli
