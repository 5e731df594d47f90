#include "core/settings/uCommandLine.h"

#include <algorithm>

namespace {

struct TOption {
    const char* Long;
    const char* Short;  // nullptr: none
    bool TCommandLine::*Flag;
    bool NeedsTwoPaths;  // only for the unattended run
    const char* Help;
};

constexpr TOption kOptions[] = {
    {"--dry-run", "-n", &TCommandLine::DryRun, true,
     "load, select the target and check files as the unattended\n"
     "run would, list the files it would copy and their total;\n"
     "copy nothing"},
    {"--refresh", nullptr, &TCommandLine::Refresh, true,
     "remove the files the last run copied to TARGET that are\n"
     "still as it wrote them (as TARGET/Trackferry.m3u records),\n"
     "then fill TARGET anew, songs not there last time first"},
    {"--check", nullptr, &TCommandLine::Check, false,
     "with one path, TARGET: read it and print a line for\n"
     "each file the profile does not play, folder over its\n"
     "limits, folder not in the record's order, name FAT and\n"
     "exFAT refuse, recorded file missing or changed; writes\n"
     "nothing; exit 0 all well, 1 something found, 2 TARGET\n"
     "cannot be read"},
    {"--help", "-h", &TCommandLine::Help, false, "print this help and exit"},
    {"--version", nullptr, &TCommandLine::Version, false, "print the version and exit"},
};

const TOption* FindOption(const std::string& arg) {
    for (const TOption& option : kOptions)
        if (arg == option.Long || (option.Short != nullptr && arg == option.Short)) return &option;
    return nullptr;
}

bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg.front() == '-'; }

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    TCommandLine line;
    bool optionsEnded = false;
    std::string misplaced;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && (arg == "--profile" || arg.starts_with("--profile="))) {
            if (arg != "--profile") {
                line.Profile = arg.substr(10);
            } else if (i + 1 < args.size()) {
                line.Profile = args[++i];
            } else if (line.Error.empty()) {
                line.Error = "--profile needs a NAME";
            }
            if (line.Profile.empty() && line.Error.empty()) line.Error = "--profile needs a NAME";
            if (!line.Paths.empty() && misplaced.empty()) misplaced = "--profile";
            continue;
        }
        if (optionsEnded || !LooksLikeOption(arg)) {
            line.Paths.push_back(arg);
            continue;
        }
        const TOption* option = FindOption(arg);
        if (option == nullptr) {
            if (line.Error.empty()) line.Error = "unknown option '" + arg + "'";
            continue;
        }
        line.*(option->Flag) = true;
        if (!line.Paths.empty() && misplaced.empty()) misplaced = arg;
    }
    // Help and version are answered whatever else stands there.
    if (line.Help || line.Version) {
        line.Error.clear();
        return line;
    }
    if (line.Error.empty() && !misplaced.empty())
        line.Error = "'" + misplaced + "' stands after a path: options come first (-- ends them)";
    if (line.Error.empty() && line.Check && line.Paths.size() != 1) line.Error = "--check needs TARGET, and only it";
    if (line.Error.empty() && line.Check && (line.DryRun || line.Refresh))
        line.Error = "--check reads TARGET only: no --dry-run or --refresh with it";
    if (line.Error.empty() && !line.Check && line.Paths.size() != 2) {
        for (const TOption& option : kOptions)
            if (option.NeedsTwoPaths && line.*(option.Flag)) {
                line.Error = std::string(option.Long) + " needs SOURCE and TARGET";
                break;
            }
    }
    return line;
}

std::string OptionsHelp() {
    std::string text;
    for (const TOption& option : kOptions) {
        if (option.Flag == &TCommandLine::Help) {
            // The one option that takes a value is told here, before help.
            text += "  --profile NAME  with --check: the profile TARGET is checked\n";
            text += std::string(18, ' ') + "for (copy, car, phone, a profile of yours or\n";
            text += std::string(18, ' ') + "a file); default copy\n";
        }
        std::string names = "  ";
        if (option.Short != nullptr) names += std::string(option.Short) + ", ";
        names += option.Long;
        names.resize(std::max<size_t>(names.size() + 2, 18), ' ');
        text += names;
        for (const char* help = option.Help; *help != '\0'; ++help) {
            text += *help;
            if (*help == '\n') text += std::string(18, ' ');
        }
        text += '\n';
    }
    return text;
}
