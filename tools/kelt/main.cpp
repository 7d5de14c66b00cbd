// kelt: a thin command-line tool over the exported functions of libzqhKelt. It is how users
// look into a published operation database; every answer comes from the library itself.
//
// This file is the command line shared by every command: global options (accepted before or
// after the command), the exit codes, --version, usage errors with the nearest command or
// option, and the explanation of a database that cannot be opened.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "commands.h"
#include "nearest.h"
#include "frame.h"
#include "platform.h"
#include "zqc.h"

namespace kelt {

CLI::App* Cli::add(const std::string& name, const std::string& help, std::function<int(Report&)> action) {
    CLI::App* sub = app.add_subcommand(name, help);
    sub->callback([this, action] {
        Report r;
        int rc = action(r);
        if (r.status) rc = r.status;
        // A failure always says so on standard error (or in the object).
        if (rc != kExitOk && r.problem.empty()) r.problem["error"] = "the query failed or found nothing";
        r.print(as_json);
        exit_code = rc;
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
    r.problem["error"] = what;
    r.problem["code"] = hexnum(e.Code, 8);
    r.problem["message"] = field(e.Text, sizeof e.Text);
    // A database built from a security file without access tables answers every access query so.
    if (r.problem["message"].get<std::string>().find("SYSEC") != std::string::npos)
        r.problem["hint"] = "the database has no access tables (SYSEC): give access_tables in the plant source's "
                            "security file and build it again";
    return kExitFailed;
}

int fail_for_tag(Report& r, const std::string& tag, const std::string& what) {
    fail_with_last_error(r, what);
    // The search's "no such element" is what a user can act on: the name is wrong.
    if (r.problem["code"] == hexnum(OD_ERR_ELEMENT, 8)) r.problem["error"] = "no tag named " + tag + " exists";
    return kExitFailed;
}

bool number_arg(Report& r, const std::string& text, const char* what, long lo, long hi, long* out) {
    errno = 0;
    char* end = nullptr;
    const long long v = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end || errno == ERANGE || v < lo || v > hi) {
        usage_error(r, std::string(what) + " is " + std::to_string(lo) + ".." + std::to_string(hi) + ", not " + text);
        return false;
    }
    *out = static_cast<long>(v);
    return true;
}

namespace {

bool file_exists(const std::string& path) {
    std::FILE* f = std::fopen(plat::native_path(path.c_str()).c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

std::string config_file() {
    std::string path = plat::env("ZQ_CONFIG");
    if (!path.empty()) return path;
    char top[260] = {};
    if (ZQCGetZQTopDir(top, sizeof top) != 0 || ZQCCatDir(top, "config", sizeof top) != 0 ||
        ZQCCatDir(top, "zq.ini", sizeof top) != 0)
        return "(the top directory does not fit a path)";
    return top;
}

}  // namespace

bool ensure_open(Report& r) {
    if (od->Flags & OD_PROJECT_OPEN) return true;
    if (OdOpen(nullptr, 15)) return true;
    _ZQCErrorInfo e;
    std::memset(&e, 0, sizeof e);
    ZQCGetError(&e);
    const std::string config = config_file();
    std::string group;
    if (e.Code == 2 || e.Code == 5) {
        char g[64] = {};
        uint32_t size = sizeof g;
        ZQCGetCommonRegistryString(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "COMMON", "IpcGroup", "", g, &size);
        group = g;
    }
    OpenFailure f{e.Code, field(e.Text, sizeof e.Text), config, file_exists(config), plat::env("ZQ_IPC_PREFIX"), group};
    explain_open_failure(r, f);
    return false;
}

}  // namespace kelt

namespace {

int usage(const std::string& text) {
    std::fprintf(stderr, "kelt: %s\n(kelt --help lists the commands, kelt COMMAND --help its arguments)\n",
                 text.c_str());
    return kelt::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kelt: query the operation database through libzqhKelt"};
    app.require_subcommand(1);
    // Paths and names may begin with "/" on every system; they are never options.
    app.allow_windows_style_options(false);
    // Options of kelt itself (--json) are taken after the command too.
    app.fallthrough();
    app.set_version_flag("--version", std::string("kelt ") + KELT_VERSION + " (libzqhKelt " + KeltVersion() + ")",
                         "print the version of kelt and of the library it loaded");
    app.footer("Exit status: 0 answered; 1 the query failed or found nothing; 2 bad command line; "
               "3 the database could not be opened. Errors are written to standard error (with --json, "
               "as the \"error\" of the object on standard output).");
    bool as_json = false;
    int exit_code = 0;
    app.add_flag("--json", as_json, "print JSON instead of tables (before or after the command)");
    kelt::Cli cli{app, as_json, exit_code};
    kelt::add_registered_commands(cli);

    if (std::string slip = kelt::unknown_command(app, argc, argv); !slip.empty()) return usage(slip);
    std::string no_command;
    const CLI::App* sub = kelt::command_of(app, argc, argv, &no_command);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion&) {
        std::printf("kelt %s (libzqhKelt %s)\n", KELT_VERSION, KeltVersion());
        return kelt::kExitOk;
    } catch (const CLI::ExtrasError& e) {
        // An option that neither the command nor kelt has, or an argument too many.
        if (std::string slip = kelt::unknown_option(app, argc, argv); !slip.empty()) return usage(slip);
        return usage(e.what());
    } catch (const CLI::RequiredError& e) {
        if (!sub) return usage("a command is required");
        return usage(e.what());
    } catch (const CLI::ParseError& e) {
        return usage(e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelt: internal error: %s\n", e.what());
        return kelt::kExitFailed;
    }
    return exit_code;
}
