// quorvel-exchange: the data exchange run headless on a settings file of the program's format,
// for scripting, cron jobs and tests. Commands: import (the product import into the dBase
// folder's PRODUTOS.DBF), export [--formats sdf,csv,dbf,save] [--again] (the count exports of the
// dBase folder's CONTAGEM.DBF in the order SDF, CSV, DBF, SAVE Quadrant, through the count ledger:
// only what that table still owes; default: the formats in use), unify (the same-day
// unification) and history [--date YYYY-MM-DD] (a day's HotSyncs from the count ledger). Common
// options: --ini FILE (default quorvel-pc.ini in the current folder), --today YYYY-MM-DD,
// --app-folder DIR (default: the settings file's folder).
//
// The log lines go to out in UTF-8; the result is 0 when done, 1 when done with something refused
// or left out that the user must see (a table already exported, records set aside), 2 when it
// failed (a wrong command line, a missing settings file or folder, an export that failed).
#pragma once

#include <iosfwd>

namespace qpc::cli {

int RunExchange(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace qpc::cli
