// Test helpers for the dataset cursor: building small tables and configuring a cursor as the
// application does (exception texts: testing::ErrorOf). Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "xbase/cursor/dataset.h"
#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/testing_util.h"

namespace kestrel::testing {

// Creates a table from a field list and appends rows given as raw field texts (PutRaw, in field
// order); rows whose first text is "*" are then marked deleted.
inline std::string MakeTable(const std::string& path, const std::vector<std::string>& fields,
                             const std::vector<std::vector<std::string>>& rows) {
    CreateTable(path, "", 3, fields);
    XBO_dBHandler t(path, false, true);
    std::vector<int> deleted;
    for (const auto& row : rows) {
        t.BlankRecord();
        size_t first = !row.empty() && row[0] == "*" ? 1 : 0;
        for (size_t i = first; i < row.size(); ++i) {
            t.PutRaw(static_cast<int>(i - first + 1), row[i]);
        }
        t.Append();
        if (first) deleted.push_back(t.RecNo());
    }
    for (int n : deleted) {
        t.Go(n);
        t.DeleteRecord();
    }
    return path;
}

// The bytes of a table that MakeTable builds at scratch (replacing what is there), for tests that
// hand a table over as the content of a file, as a handheld holds it.
inline std::string TableBytes(const std::string& scratch, const std::vector<std::string>& fields,
                              const std::vector<std::vector<std::string>>& rows) {
    std::filesystem::remove(scratch);
    MakeTable(scratch, fields, rows);
    return ReadText(scratch);
}

// A cursor configured as the application configures its own.
inline void ConfigureLikeApplication(TKestrelDataSet& ds, const std::string& folder,
                                     const std::string& table) {
    ds.SetDatabaseName(folder);
    ds.SetTableName(table);
    ds.SetTranslateASCII(false);
}

}  // namespace kestrel::testing
