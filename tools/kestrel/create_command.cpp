// kestrel create [--flavour dbase3|dbase4|foxpro] [--codepage N] FILE FIELD...: a new, empty
// table. Field definitions that no DBF reader could use are refused before anything is written,
// each with the field and the limit it breaks.
#include <fmt/format.h>

#include <map>
#include <memory>
#include <ostream>

#include "platform/ascii.h"
#include "tools/kestrel/commands.h"
#include "tools/kestrel/table_access.h"
#include "xbase/dbf_build.h"
#include "xbase/dbf_format.h"

namespace kestrel::cli {
namespace {

// Only dBase III tables get this cap on C field length; the other flavours allow up to 65535.
constexpr int kMaxCharLengthDbase3 = 254;
constexpr int kMaxNumberLength = 20;

// Filled in by the CLI11 options below, then held through a shared_ptr, so it outlives
// AddCreateCommand until the action runs.
struct CreateOptions {
    std::string file;
    int flavour = kFlavourDbase3;
    int code_page = 0;
    std::vector<std::string> fields;
    TableOptions table;
};

// Only ASCII letters count here; bytes from 0x80 up are allowed separately by CheckField.
bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Why a field definition is refused, or "" when it is fine.
std::string CheckField(const TxbFieldDefinition& field, int flavour, const TextCodec& codec) {
    // The name is checked in its encoded bytes, because those are what the table stores, and the
    // length limit applies to them.
    std::string bytes;
    if (codec.Encode(bytes, field.name) != TextCodec::Issue::kNone) {
        return fmt::format("the name holds a character that code page {} lacks", codec.Name());
    }
    if (bytes.size() > kFldNameMax) {
        return fmt::format("the name is {} bytes long; at most {}", bytes.size(), kFldNameMax);
    }
    // Any byte from 0x80 up counts as a letter, so encoded accented letters pass; an empty name is
    // refused here.
    if (bytes.empty() ||
        !(IsAsciiLetter(bytes[0]) || static_cast<unsigned char>(bytes[0]) >= 0x80)) {
        return "the name must start with a letter";
    }
    for (char c : bytes) {
        if (!(IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' ||
              static_cast<unsigned char>(c) >= 0x80)) {
            return "the name may hold only letters, digits and _";
        }
    }
    // The type letter is upper-cased, so c;10 is checked as C.
    const char type = platform::AsciiUpper(field.type);
    switch (type) {
        case 'C':
            if (field.length < 1) return "a C field needs a length of at least 1";
            if (flavour == kFlavourDbase3 && field.length > kMaxCharLengthDbase3) {
                return fmt::format("length {}: C fields of dBase III tables hold at most {}",
                                   field.length, kMaxCharLengthDbase3);
            }
            // Above this the length no longer fits the two bytes it is stored in.
            if (field.length > 0xFFFF) return fmt::format("length {}: at most 65535", field.length);
            return {};
        case 'N':
        case 'F':
            if (field.length < 1 || field.length > kMaxNumberLength) {
                return fmt::format("length {}: {} fields are 1 to {} long", field.length, type,
                                   kMaxNumberLength);
            }
            // For example, N;5;5 is refused and N;5;4 is accepted.
            if (field.decimals < 0 || field.decimals >= field.length) {
                return fmt::format(
                    "{} decimals for a length of {}: decimals must be less than "
                    "the length",
                    field.decimals, field.length);
            }
            return {};
        case 'D':
        case 'L':
        case 'M':
            return {};
        case 'G':
            // G fields are refused for dbase3 and dbase4.
            if (flavour != kFlavourFoxPro) return "G fields need the foxpro flavour";
            return {};
        case 'I':
        case 'T':
        case 'B':
        case 'Y':
            return fmt::format(
                "{} fields belong to Visual FoxPro tables, which create does not "
                "write",
                type);
        default:
            return fmt::format("unknown field type {}", field.type);
    }
}

// The bytes a field takes in a record, as the table builder lays it out.
uint32_t RecordBytesOf(const TxbFieldDefinition& field) {
    // D, L, M and G take a fixed size whatever length was given; C, N and F take their own length.
    switch (platform::AsciiUpper(field.type)) {
        case 'D':
            return 8;
        case 'L':
            return 1;
        case 'M':
        case 'G':
            return 10;
        default:
            return static_cast<uint32_t>(field.length);
    }
}

// Why a field cannot join the fields before it (a name already taken, a record or a header grown
// past what its length fields hold), or "" when it can. names maps each upper-cased stored name to
// its field number; record_length counts the deletion flag and the fields so far.
std::string CheckList(const TxbFieldDefinition& field, const std::string& stored_name,
                      size_t number, std::map<std::string, size_t>& names,
                      uint64_t& record_length) {
    // Upper-casing makes CODE and code collide; emplace leaves the first entry in place, so the
    // message names the earlier field.
    auto [taken, added] = names.emplace(platform::AsciiUpper(stored_name), number);
    if (!added) return fmt::format("the name is field {}'s already", taken->second);
    // The count is checked only after the name has been recorded.
    if (number > kMaxFields) return fmt::format("a table holds at most {} fields", kMaxFields);
    record_length += RecordBytesOf(field);
    // For example, C;20, N;10;2 and D give 1 + 20 + 10 + 8 = 39 bytes.
    if (record_length > kMaxRecordLength) {
        return fmt::format("the record would be {} bytes long; at most {}", record_length,
                           kMaxRecordLength);
    }
    return {};
}

int RunCreate(const CreateOptions& options, Streams&) {
    // With no --codepage, mark stays 0 (no mark is written), and names are encoded and checked as
    // Windows-1252.
    std::string code_page = "CP1252";
    uint8_t mark = 0;
    if (options.code_page != 0) {
        mark = MarkOfCodePage(options.code_page);
        code_page = IconvNameOfCodePage(options.code_page);
        // The code-page name is looked up first, but only the missing mark is refused.
        if (mark == 0) {
            throw ToolError(fmt::format("code page {} has no code-page mark", options.code_page));
        }
    }
    TextCodec codec(code_page);
    std::vector<std::string> fields;
    std::map<std::string, size_t> names;
    uint64_t record_length = 1;  // the deletion flag
    // Each field is parsed, checked on its own, encoded, and then checked against the fields
    // before it. The first problem throws, so CreateTable runs only when every field passed.
    for (size_t i = 0; i < options.fields.size(); ++i) {
        TxbFieldDefinition field;
        if (!ParseFieldDefinition(options.fields[i], field)) {
            throw ToolError(fmt::format("field {} ({}): not NAME;TYPE;LENGTH;DECIMALS", i + 1,
                                        options.fields[i]));
        }
        std::string problem = CheckField(field, options.flavour, codec);
        if (!problem.empty()) {
            throw ToolError(fmt::format("field {} ({}): {}", i + 1, field.name, problem));
        }
        // The engine stores names in the table's code page.
        std::string name;
        // The result is not checked, because CheckField has already encoded this name with the
        // same codec without an issue.
        codec.Encode(name, field.name);
        problem = CheckList(field, name, i + 1, names, record_length);
        if (!problem.empty()) {
            throw ToolError(fmt::format("field {} ({}): {}", i + 1, field.name, problem));
        }
        // The type letter is passed on as typed, with the name now in code-page bytes.
        fields.push_back(
            fmt::format("{};{};{};{}", name, field.type, field.length, field.decimals));
    }
    std::string password;
    if (!options.table.password_file.empty()) {
        password = ReadPasswordFile(options.table.password_file);
    }
    // An empty password is passed when no password file was given.
    CreateTable(TablePath(options.file), password, options.flavour, fields, mark);
    return kExitOk;
}

}  // namespace

void AddCreateCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "create", "Create an empty table from fields written NAME;TYPE;LENGTH;DECIMALS");
    auto options = std::make_shared<CreateOptions>();
    // CheckedTransformer maps dbase3, dbase4 and foxpro to their numbers in any letter case and
    // rejects anything else.
    const std::map<std::string, int> flavours = {
        {"dbase3", kFlavourDbase3}, {"dbase4", kFlavourDbase4}, {"foxpro", kFlavourFoxPro}};
    sub->add_option("--flavour", options->flavour,
                    "Table flavour; decides the memo file of memo-type fields (default dbase3)")
        ->transform(CLI::CheckedTransformer(flavours, CLI::ignore_case));
    sub->add_option("--codepage", options->code_page,
                    "Write the code-page mark of this Windows/DOS code page (437, 850, 852, 866, "
                    "874, 1250-1257, 10000 Mac); without it the table has none and reads as "
                    "Windows-1252");
    AddPasswordOption(sub, options->table);
    sub->add_option("FILE", options->file, "Table file to create (replaced when it exists)")
        ->required();
    sub->add_option("FIELD", options->fields,
                    "Field such as CODIGO;C;20;0: a name of up to 10 characters starting with a "
                    "letter; type C (1-254), N or F (1-20, decimals less than the length), D, L, "
                    "M, G (foxpro)")
        ->required();
    // Parsing only records the action; RunCreate runs later with the streams the caller supplies.
    sub->callback([options, &action] {
        action = [options](Streams& io) { return RunCreate(*options, io); };
    });
}

}  // namespace kestrel::cli
