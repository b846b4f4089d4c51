// quorvel-exchange: the data exchange run headless on a settings file of the program's format,
// for scripting, cron jobs and tests. Commands: import (the product import into the dBase
// folder's PRODUTOS.DBF), export [--formats sdf,csv,dbf,save] (the count exports of the dBase
// folder's CONTAGEM.DBF in the order SDF, CSV, DBF, SAVE Quadrant; default: the formats in use)
// and unify (the same-day unification). Common options: --ini FILE (default quorvel-pc.ini in
// the current folder), --today YYYY-MM-DD, --app-folder DIR (default: the settings file's folder).
//
// The log lines go to out in UTF-8; the result is 0 when no line reported a failure, 1 when one
// did or an error ended the run, 2 for a wrong command line.
#pragma once

#include <iosfwd>

namespace qpc::cli {

int RunExchange(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace qpc::cli
