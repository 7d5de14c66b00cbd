// kelt: a thin command-line tool over the exported functions of libzqhKelt. It is how users
// look into a published operation database; every answer comes from the library itself.
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "frame.h"
#include "zqc.h"

namespace kelt {

CLI::App* Cli::add(const std::string& name, const std::string& help, std::function<int(Report&)> action) {
    CLI::App* sub = app.add_subcommand(name, help);
    sub->callback([this, action] {
        Report r;
        exit_code = action(r);
        r.print(as_json);
    });
    return sub;
}

namespace {
std::vector<CommandAdder>& adders() {
    static std::vector<CommandAdder> list;
    return list;
}
}  // namespace

bool register_commands(CommandAdder adder) {
    adders().push_back(adder);
    return true;
}

void add_registered_commands(Cli& cli) {
    for (CommandAdder a : adders()) a(cli);
}

int fail_with_last_error(Report& r, const std::string& what) {
    _ZQCErrorInfo e;
    std::memset(&e, 0, sizeof e);
    ZQCGetError(&e);
    r.fields["error"] = what;
    r.fields["code"] = hex(e.Code, 8);
    r.fields["message"] = field(e.Text, sizeof e.Text);
    return 1;
}

bool ensure_open(Report& r) {
    if (od->Flags & OD_PROJECT_OPEN) return true;
    if (OdOpen(nullptr, 15)) return true;
    fail_with_last_error(r, "the database is not open");
    return false;
}

}  // namespace kelt

int main(int argc, char** argv) {
    CLI::App app{"kelt: query the operation database through libzqhKelt"};
    app.require_subcommand(1);
    // Paths and names may begin with "/" on every system; they are never options.
    app.allow_windows_style_options(false);
    bool as_json = false;
    int exit_code = 0;
    app.add_flag("--json", as_json, "print JSON instead of tables");
    kelt::Cli cli{app, as_json, exit_code};
    kelt::add_registered_commands(cli);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return exit_code;
}
