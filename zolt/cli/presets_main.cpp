/*
 * Picks a preset subcommand by the first argument and returns its handler's result unchanged. A
 * call that matches none gets the usage text as an error and presets_trouble.
 */
#include "output.h"
#include "presets.h"

namespace zolt::cli {

namespace {

const char* const presets_usage =
    "usage: zolt presets check FILE ...\n"
    "       zolt presets convert [--lossy] IN OUT\n"
    "       zolt presets diff A B\n"
    "Each file is read by a storage object on the host, in a patch that has a client for\n"
    "every name the file holds, so the tools see what the object would hold.\n"
    "  check    print each file's format, slots (names, locks), clients and their values'\n"
    "           types, and its errors with their lines; exit 1 when a file has one\n"
    "  convert  write IN as OUT in the format of OUT's suffix (.json or .xml); when OUT\n"
    "           would not hold all that IN holds, say what and write nothing, unless --lossy\n"
    "  diff     print what differs, slot by slot and client by client; exit 0 when A and B\n"
    "           hold the same, 1 when not, 2 when one can't be read";

}  // namespace

int presets_main(const std::vector<std::string>& args) {
    // Help counts only as the sole argument: in "check --help" the second word goes to
    // presets_check like a file name.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        print_text(presets_usage);
        return presets_ok;
    }
    // With no arguments begin() already equals end(), so skipping one would step past it.
    std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    // "check" without files falls through to the usage error; convert and diff count their own
    // arguments.
    if (!args.empty() && args[0] == "check" && !rest.empty()) return presets_check(rest);
    if (!args.empty() && args[0] == "convert") return presets_convert(rest);
    if (!args.empty() && args[0] == "diff") return presets_diff(rest);
    print_error(presets_usage);
    return presets_trouble;
}

}  // namespace zolt::cli
