// kestrel create [--flavour dbase3|dbase4|foxpro] FILE FIELD...: a new, empty table.
#include <map>
#include <memory>
#include <ostream>

#include "tools/kestrel/commands.h"
#include "xbase/dbf_build.h"

namespace kestrel::cli {

void AddCreateCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "create", "Create an empty table from fields written NAME;TYPE;LENGTH;DECIMALS");
    struct Options {
        std::string file;
        int flavour = kFlavourDbase3;
        std::vector<std::string> fields;
    };
    auto options = std::make_shared<Options>();
    const std::map<std::string, int> flavours = {
        {"dbase3", kFlavourDbase3}, {"dbase4", kFlavourDbase4}, {"foxpro", kFlavourFoxPro}};
    sub->add_option("--flavour", options->flavour,
                    "Table flavour; decides the memo file of memo-type fields (default dbase3)")
        ->transform(CLI::CheckedTransformer(flavours, CLI::ignore_case));
    sub->add_option("FILE", options->file, "Table file to create (replaced when it exists)")
        ->required();
    sub->add_option("FIELD", options->fields, "Field such as CODIGO;C;20;0")->required();
    sub->callback([options, &action] {
        action = [options](Streams&) {
            CreateTable(options->file, "", options->flavour, options->fields);
            return 0;
        };
    });
}

}  // namespace kestrel::cli
