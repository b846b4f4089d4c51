// The dated names of the export files and of the day's unified files. An export file is named
// prefix + MonthDayCode + a two-digit sequence number + extension (IE120701.TXT), a SAVE Quadrant
// file "IN" + three-digit number + "000" + SaveDateCode (IN001000.6L6); number 00 (000000) is
// reserved for the day's unified file. Today's date comes from platform::CurrentClock().
#pragma once

#include <optional>
#include <string>

#include "xbase/cursor/dataset_field.h"

namespace qpc {

// Today's date by the platform clock.
kestrel::TxbDate Today();

// Month and day as four digits: "1207" for 7 December.
std::string MonthDayCode(const kestrel::TxbDate& date);

// ".", the day letter (day d is character d of "0123456789BCDEFGHIJKLMNOPQRSTUV"), the month
// letter ("A" January to "L" December) and the last digit of the year: ".6L6" for 7 December 2026.
std::string SaveDateCode(const kestrel::TxbDate& date);

// How many dated candidates a search tries before it gives up: the sequence numbers 01..99, 00
// of an export, and the file numbers 001..999 of a SAVE Quadrant file.
inline constexpr int kExportCandidates = 100;
inline constexpr int kSaveCandidates = 999;

// The first of prefix + MonthDayCode(today) + "01".."99","00" + extension that names no file in
// folder (compared without regard to case); nullopt when all 100 exist. Today is read anew for
// each candidate.
std::optional<std::string> FindFreeExportName(const std::string& prefix,
                                              const std::string& extension,
                                              const std::string& folder);

// The first "IN" + 001..999 + "000" + SaveDateCode(today) that names no file in folder; nullopt
// when all 999 exist.
std::optional<std::string> FindFreeSaveName(const std::string& folder);

// The log line of an export that found every dated name of its day taken.
std::string NoFreeNameLine(const std::string& folder, const std::string& pattern);

// Whether folder + name exists as a file, with the name compared without regard to case.
bool FileExistsInFolder(const std::string& folder, const std::string& name);

}  // namespace qpc
