// Test helpers for the data exchange: a private folder tree with the settings pointing into it,
// the two cursors and a log in memory, today fixed at 7 December 2026, and whole-file text access.
// Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "exchange/table_access.h"
#include "xbase/cursor/dataset.h"
#include "xbase/cursor/dataset_test_util.h"
#include "xbase/testing_util.h"

namespace qpc::testing {

using kestrel::testing::ReadText;
using kestrel::testing::WriteText;

class ExchangeTest : public ::testing::Test {
  protected:
    ExchangeTest() {
        clock.now = {2026, 12, 7, 10, 0, 0, 0};
        settings.application_folder = Folder("app");
        settings.sdf_folder = Folder("sdf");
        settings.csv_folder = Folder("csv");
        settings.dbase_folder = Folder("dbf");
        settings.save_quadrant_folder = Folder("svq");
        settings.use_sdf = settings.use_csv = settings.use_dbase = settings.use_save_quadrant =
            true;
        EnsureExchangeTables(settings.application_folder);
    }

    std::string Folder(const std::string& name) {
        std::filesystem::create_directories(dir.Path() / name);
        return (dir.Path() / name).string();
    }
    static std::string In(const std::string& folder, const std::string& name) {
        return folder + "/" + name;
    }
    // A count table in the dBase folder: rows of CODIGO, LOJA, ESTOQUE as stored texts.
    std::string MakeCounts(const std::vector<std::vector<std::string>>& rows,
                           const std::string& name = "CONTAGEM.DBF") {
        return kestrel::testing::MakeTable(In(settings.dbase_folder, name),
                                           kestrel::testing::kCountTableFields, rows);
    }
    // The files of a folder, sorted.
    std::vector<std::string> Files(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Every record of a table as "field|field|..." (trailing blanks kept off).
    std::vector<std::string> Records(const std::string& folder, const std::string& table) {
        kestrel::TKestrelDataSet ds;
        OpenTable(ds, folder, table);
        std::vector<std::string> rows;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            std::string row;
            for (int i = 0; i < ds.FieldCount(); ++i) {
                if (i) row += "|";
                row += ds.Fields(i).AsString();
            }
            rows.push_back(row);
        }
        return rows;
    }

    kestrel::testing::TempDir dir;
    kestrel::testing::FixedClock clock;
    SettingsValues settings;
    kestrel::TKestrelDataSet data_set;
    kestrel::TKestrelDataSet part_data_set;
    MemoryLog log;
    ExchangeContext context{data_set, part_data_set, settings, log};
};

}  // namespace qpc::testing
