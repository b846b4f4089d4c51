/*
 * Opens tables for the kestrel commands and registers their shared options. Open goes through
 * OpenWaiting, which retries a refused open until --wait runs out. It turns engine messages,
 * matched by their text, into ToolError messages that name the cause. Open then picks the text
 * code page, warns of a truncated table and checks the memo file. Helpers also keep a table's .cpg
 * file in step with a new table and compile expressions, reporting an unknown bare name as a
 * missing field. BeginAppendRun waits for the append lock in the same way OpenWaiting waits for
 * the file.
 */
#include "tools/kestrel/table_access.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file_system.h"
#include "xbase/kestrel_errors.h"

namespace kestrel::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Pause between attempts to open the table or take the append lock.
constexpr int kRetryMs = 20;

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr clamps to the text, so a text shorter than the prefix simply compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool IsAccessDenied(const EKestrelError& e) {
    return StartsWith(e.what(), "Access denied to file ");
}

bool IsHeaderInvalid(const EKestrelError& e, const std::string& full) {
    // The whole message is compared, formatted with the same full path the engine puts in it.
    return e.what() == fmt::format(msg::kHeaderInvalid, full);
}

// The engine's message for a table it does not read names no version; this one does.
std::string UnreadVersion(const std::string& full) {
    std::ifstream in(full, std::ios::binary);
    uint8_t head[kHeaderSize] = {};
    in.read(reinterpret_cast<char*>(head), kHeaderSize);
    // A file shorter than the fixed header cannot be read as a table, so its version is not looked
    // at.
    if (in.gcount() < static_cast<std::streamsize>(kHeaderSize)) {
        return fmt::format("{} is too short to be a DBF table", full);
    }
    uint8_t version = head[kHdrVersion];
    uint16_t header_length = GetLE16(head + kHdrHeaderLength);
    const char* what = nullptr;
    switch (version) {
        case 0x02:
        case 0xFB:
            what = "dBase II or FoxBASE";
            break;
        case 0x43:
        case 0x63:
        case 0xCB:
            what = "dBase IV SQL";
            break;
        case 0x04:
        case 0x8C:
            // dBase 7: 68 header bytes and 48-byte descriptors.
            if (header_length > 69 && (header_length - 69) % 48 == 0) what = "dBase 7";
            break;
        default:
            break;
    }
    if (what) {
        return fmt::format("{} is a {} table (version byte 0x{:02X}), which kestrel does not read",
                           full, what, version);
    }
    if (!IsAcceptedVersion(version)) {
        return fmt::format("{} has version byte 0x{:02X}, which is no DBF version kestrel reads",
                           full, version);
    }
    // The version is one kestrel reads, so the header lengths are the likely cause and are shown.
    return fmt::format(
        "Table Header for {} is invalid (version byte 0x{:02X} ({}), header "
        "length {}, record length {})",
        full, version, FlavourName(version), header_length, GetLE16(head + kHdrRecordLength));
}

// Only an access-denied error on a file the permissions allow is retried. Header, password and
// other engine errors end the open at once.
std::unique_ptr<TxbCursorTable> OpenWaiting(const std::string& path, bool shared, bool writable,
                                            const std::string& password, double wait_seconds) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(wait_seconds * 1000));
    for (;;) {
        try {
            return std::make_unique<TxbCursorTable>(path, shared, writable, password);
        } catch (const EKestrelEncryption& e) {
            if (StartsWith(e.what(), "No Password")) {
                throw ToolError(fmt::format(
                    "{} (give it with --password-file FILE or KESTREL_PASSWORD)", e.what()));
            }
            throw;
        } catch (const EKestrelError& e) {
            // The full name with the default extension matches the path the engine puts in its
            // messages, and it is the file access() checks.
            std::string full = XBO_DiskFile::FullName(WithDefaultExtension(path));
            if (IsHeaderInvalid(e, full)) throw ToolError(UnreadVersion(full));
            if (!IsAccessDenied(e)) throw;
            // A file the permissions keep closed is not worth waiting for.
            if (access(full.c_str(), R_OK | (writable ? W_OK : 0)) != 0) {
                throw ToolError(fmt::format("{} (no permission)", e.what()));
            }
            if (Clock::now() >= deadline) {
                throw ToolError(fmt::format(
                    "{} is in use by another process (waited {} s; --wait sets how long)", full,
                    wait_seconds));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
        }
    }
}

}  // namespace

// Returns an empty name for any other version byte.
const char* FlavourName(uint8_t version) {
    switch (version) {
        case kVersionDbase3:
            return "dBase III";
        case kVersionDbase4:
            return "dBase IV";
        case kVersionVisualFox:
            return "Visual FoxPro";
        case kVersionVisualFoxAutoinc:
            return "Visual FoxPro with autoincrement";
        case kVersionVisualFoxVarchar:
            return "Visual FoxPro with varchar";
        case kVersionDbase3Memo:
            return "dBase III with memo";
        case kVersionDbase4Memo:
            return "dBase IV with memo";
        case kVersionFoxMemo:
            return "FoxPro with memo";
        default:
            return "";
    }
}

void AddEncodingOption(CLI::App* sub, TableOptions& options) {
    sub->add_option("--encoding", options.encoding,
                    "Code page of the table's text (an iconv name such as CP1251, CP850 or "
                    "UTF-8); overrides the table's code-page mark and its .cpg file");
}

void AddPasswordOption(CLI::App* sub, TableOptions& options) {
    sub->add_option("--password-file", options.password_file,
                    "File whose first line is the password of an enciphered table (else the "
                    "KESTREL_PASSWORD environment variable)");
}

void AddTableOptions(CLI::App* sub, TableOptions& options) {
    AddEncodingOption(sub, options);
    AddPasswordOption(sub, options);
    sub->add_flag("--ignore-missing-memo", options.ignore_missing_memo,
                  "Read a table whose memo file is missing, memo fields null");
    sub->add_option("--wait", options.wait_seconds,
                    "Seconds to wait for a table another process holds (default 5)")
        ->check(CLI::Range(0.0, 86400.0));
}

// Only the first line counts, and a trailing CR from a CRLF file is dropped. An empty file gives
// an empty password.
std::string ReadPasswordFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ToolError(fmt::format("cannot read password file {}", file));
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string TablePassword(const TableOptions& options) {
    // A password file wins over KESTREL_PASSWORD, and with neither the password is empty.
    if (!options.password_file.empty()) return ReadPasswordFile(options.password_file);
    if (const char* env = std::getenv("KESTREL_PASSWORD")) return env;
    return {};
}

namespace {

// The ".cpg" file beside a table, whichever case its extension has; "" when there is none.
std::string CodePageFileOf(const std::string& table) {
    namespace fs = std::filesystem;
    // The first spelling found wins; the error_code keeps a failed check from throwing.
    for (const char* extension : {".cpg", ".CPG", ".Cpg"}) {
        fs::path cpg = fs::path(table).replace_extension(extension);
        std::error_code error;
        if (fs::is_regular_file(cpg, error)) return cpg.string();
    }
    return {};
}

}  // namespace

void DropCodePageFile(const std::string& table) {
    const std::string stale = CodePageFileOf(table);
    std::error_code error;
    // No .cpg means nothing to do; a .cpg that cannot be removed would mislabel the new table, so
    // it is an error.
    if (!stale.empty() && !std::filesystem::remove(stale, error)) {
        throw ToolError(
            fmt::format("cannot remove {}, which names another table's code page", stale));
    }
}

void KeepCodePageFile(const std::string& source_table, const std::string& target_table) {
    namespace fs = std::filesystem;
    const std::string from = CodePageFileOf(source_table);
    const std::string stale = CodePageFileOf(target_table);
    std::error_code error;
    if (from.empty()) {
        DropCodePageFile(target_table);
        return;
    }
    // The copy keeps the case of the source's extension: A.CPG with target B.dbf gives B.CPG, and
    // an old B.cpg is removed first.
    const std::string to = fs::path(target_table).replace_extension(fs::path(from).extension());
    if (!stale.empty() && stale != to) fs::remove(stale, error);
    const std::string work = platform::TemporaryNameBeside(to, ".cpg");
    // Copying to a temporary name and renaming leaves the target's .cpg either whole or untouched.
    if (!fs::copy_file(from, work, fs::copy_options::overwrite_existing, error) ||
        !platform::Files().Rename(work, to)) {
        fs::remove(work, error);
        throw ToolError(fmt::format("cannot write {} beside {}", to, target_table));
    }
}

void ThrowForRecord(int32_t n, const std::exception& e) {
    throw ToolError(fmt::format("record {}: {}", n, e.what()));
}

// Expression errors pass unchanged, since they belong to the expression and not to one record.
// Other engine errors first run before_throw, such as writing pending records, and are then
// reported as "record N: …".
const TxbExpValue& EvaluateOnRecord(TxbExpHandler& handler, int32_t record,
                                    const std::function<void()>& before_throw) {
    try {
        return handler.Evaluate();
    } catch (const EKestrelExpression&) {
        throw;
    } catch (const EKestrelError& e) {
        if (before_throw) before_throw();
        ThrowForRecord(record, e);
    }
}

std::string TablePath(const std::string& given) {
    return WithDefaultExtension(given);
}

OpenTable Open(const std::string& file, bool shared, bool writable, const TableOptions& options,
               Streams& io) {
    OpenTable open;
    open.table = OpenWaiting(TablePath(file), shared, writable, TablePassword(options),
                             options.wait_seconds);
    TxbCursorTable& table = *open.table;
    try {
        open.codec = std::make_unique<TextCodec>(ChooseCodePage(
            options.encoding, table.LanguageDriver(), table.FileName(), &open.code_page_source));
    } catch (const std::runtime_error& e) {
        throw ToolError(e.what());
    }
    // A header that promises more records than the file holds only warns, and the table still
    // opens with the records present.
    if (table.HeaderRecordCount() > static_cast<uint32_t>(table.RecordCount())) {
        io.err << fmt::format(
            "warning: the header of {} promises {} records, the file holds {}: the table is "
            "truncated\n",
            table.FileName(), table.HeaderRecordCount(), table.RecordCount());
    }
    // Only a memo file that cannot be found is allowed, and only with --ignore-missing-memo. Any
    // other memo error always stops the open.
    if (table.HasMemo() && options.check_memo) {
        try {
            table.MemoFile();
        } catch (const EKestrelError& e) {
            bool missing =
                StartsWith(e.what(), "File ") &&
                std::string_view(e.what()).find("could not be found") != std::string_view::npos;
            if (!missing || !options.ignore_missing_memo) {
                throw ToolError(fmt::format(
                    "{} (the memo file of {}{})", e.what(), table.FileName(),
                    missing ? "; --ignore-missing-memo reads the table with memo fields null"
                            : ""));
            }
            open.memo_missing = true;
            io.err << fmt::format("warning: {}; memo fields read as null\n", e.what());
        }
    }
    return open;
}

// Example: "LOJAX = '02'" fails with "There is no function for LOJAX". The next non-blank
// character after the name is '=', not '(', so the error names LOJAX as a missing field. "FOO(1)"
// keeps the engine's own message.
std::unique_ptr<TxbExpHandler> CompileExpression(OpenTable& open, const std::string& text,
                                                 const char* option) {
    std::string bytes;
    if (open.codec->Encode(bytes, text) != TextCodec::Issue::kNone) {
        throw ToolError(fmt::format("{}: the expression holds a character that code page {} lacks",
                                    option, open.codec->Name()));
    }
    try {
        return std::make_unique<TxbExpHandler>(*open.table, bytes);
    } catch (const EKestrelExpression& e) {
        constexpr std::string_view kNoFunction = "There is no function for ";
        std::string_view message = e.what();
        if (StartsWith(message, kNoFunction)) {
            std::string name(message.substr(kNoFunction.size()));
            size_t at = bytes.find(name);
            size_t after =
                at == std::string::npos ? at : bytes.find_first_not_of(' ', at + name.size());
            if (after == std::string::npos || bytes[after] != '(') {
                throw ToolError(fmt::format("{}: no field {} in table {}", option,
                                            open.codec->Decode(name), open.table->FileName()));
            }
        }
        throw;
    }
}

// Retries every kRetryMs until the deadline, as OpenWaiting does for the file itself.
void BeginAppendRun(XBO_dBHandler& table, double wait_seconds) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(wait_seconds * 1000));
    while (!table.BeginAppendRun()) {
        if (Clock::now() >= deadline) {
            throw ToolError(fmt::format(
                "{} is in use by another process that holds its append lock (waited {} s)",
                table.FileName(), wait_seconds));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
}

}  // namespace kestrel::cli
