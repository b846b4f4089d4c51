// Table creation: the builders that write a new, empty table file (XBO_DBFBuild for dBase III,
// XBO_DB4Build for dBase IV, XBO_DBFoxBuild for FoxPro) with the empty memo file of their flavour,
// the parser of "NAME;T;LEN;DEC" field lists, and CreateTable, which validates a whole list before
// anything is written. Uses XBO_DiskFile to write and DBFObject to give a new table a password.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/dbf_format.h"
#include "xbase/disk_file.h"

namespace kestrel {

// The table flavours the builders make. Their values are the codes of the create operation's
// integer argument, which keeps that shape for its callers.
enum TxbTableFlavour : int { kFlavourDbase3 = 1, kFlavourDbase4 = 2, kFlavourFoxPro = 3 };

// The flavour of the create operation's integer argument: 2 dBase IV, 3 FoxPro, anything else
// (0 and 1 among them) dBase III.
constexpr TxbTableFlavour FlavourFromCode(int code) {
    return code == kFlavourDbase4 || code == kFlavourFoxPro ? static_cast<TxbTableFlavour>(code)
                                                            : kFlavourDbase3;
}

class XBO_DBFBuild {
  public:
    explicit XBO_DBFBuild(const std::string& file_name);
    XBO_DBFBuild(const XBO_DBFBuild&) = delete;
    XBO_DBFBuild& operator=(const XBO_DBFBuild&) = delete;
    // Builds first when Build has not run (errors then go unreported).
    virtual ~XBO_DBFBuild();

    // Frees descriptor i.
    virtual void FreeItem(size_t index);
    // Creates the file (replacing one), writes header, descriptors, terminator and end-of-file
    // byte, and the empty memo file when a memo-type field was added. True when written.
    virtual bool Build();
    // Appends one descriptor; an empty name adds nothing. B, G, M become 10 long, D 8, L 1; C
    // lengths up to 65535 spill into the decimal byte. A length or decimal count that does not
    // fit its byte throws "Range check error".
    virtual void AddField(std::string_view name, char type, int length, int decimals);
    virtual void WriteHeader();
    // The code-page mark written into header byte 29 (0, the default, for none).
    void SetLanguageDriver(uint8_t mark) { language_driver_ = mark; }
    // The flavour's empty memo file.
    virtual void CreateMemoFile();

    const std::string& FileName() const { return file_name_; }
    const std::string& BareName() const { return bare_name_; }
    size_t FieldCount() const { return descriptors_.size(); }
    uint32_t RecordLength() const { return record_length_; }

  protected:
    XBO_DBFBuild(const std::string& file_name, uint8_t memo_version);
    // Builds unless built already; for the destructors of each flavour.
    void BuildIfPending() noexcept;
    // Writes bytes as a new file, replacing one.
    static void WriteNewFile(const std::string& name, const std::vector<uint8_t>& bytes);
    std::string MemoFileName(const char* extension) const;

    using Descriptor = std::array<uint8_t, kDescriptorSize>;
    std::string file_name_;
    std::string bare_name_;
    std::vector<Descriptor> descriptors_;
    uint32_t record_length_ = 1;  // the deletion flag
    bool has_memo_ = false;
    uint8_t version_plain_ = kVersionDbase3;
    uint8_t version_memo_;
    bool built_ = false;
    uint8_t language_driver_ = 0;
    XBO_DiskFile file_;
};

class XBO_DB4Build : public XBO_DBFBuild {
  public:
    explicit XBO_DB4Build(const std::string& file_name);
    ~XBO_DB4Build() override;
    void CreateMemoFile() override;
};

class XBO_DBFoxBuild : public XBO_DBFBuild {
  public:
    explicit XBO_DBFoxBuild(const std::string& file_name);
    ~XBO_DBFoxBuild() override;
    void CreateMemoFile() override;
};

// One parsed "NAME;T;LEN;DEC" entry.
struct TxbFieldDefinition {
    std::string name;
    char type = 'C';
    int length = 0;
    int decimals = 0;
};

// The builder of a flavour.
std::unique_ptr<XBO_DBFBuild> MakeBuilder(TxbTableFlavour flavour, const std::string& file_name);

// Parses one entry; false when it is not of the form name;letter;integer;integer.
bool ParseFieldDefinition(std::string_view text, TxbFieldDefinition& definition);

// Creates a table from a field list (replacing a file of that name) and gives it the password
// when one is given. "Field list is invalid" for an empty list, an unparsable entry or a repeated
// name, before anything is written. True when the table file was created. language_driver is the
// code-page mark of header byte 29 (0: none).
bool CreateTable(const std::string& file_name, const std::string& password, TxbTableFlavour flavour,
                 const std::vector<std::string>& fields, uint8_t language_driver = 0);
// The same with the flavour as the create operation's integer code (FlavourFromCode).
inline bool CreateTable(const std::string& file_name, const std::string& password, int flavour,
                        const std::vector<std::string>& fields, uint8_t language_driver = 0) {
    return CreateTable(file_name, password, FlavourFromCode(flavour), fields, language_driver);
}

}  // namespace kestrel
