#include "core/settings/uCommandLine.h"

#include <algorithm>

namespace {

struct TOption {
    const char* Long;
    const char* Short;  // nullptr: none
    bool TCommandLine::*Flag;
    bool NeedsTwoPaths;  // only for the unattended run
    const char* Help;
    std::string TCommandLine::*Value = nullptr;  // an option with a value sets this instead of a flag
    const char* ValueName = nullptr;             // the value as --help names it
};

constexpr TOption kOptions[] = {
    {"--dry-run", "-n", &TCommandLine::DryRun, true,
     "load, select the target and check files as the unattended\n"
     "run would, list the files it would copy and their total;\n"
     "copy nothing"},
    {"--refresh", nullptr, &TCommandLine::Refresh, true,
     "remove the files the last run copied to TARGET that are\n"
     "still as it wrote them (as TARGET/Trackferry.m3u records),\n"
     "then fill TARGET anew, songs not there for the longest\n"
     "first"},
    {"--profile", nullptr, nullptr, true,
     "what TARGET plays: copy (the default: every file as it\n"
     "is), car, car-basic, phone, a profile of your own by\n"
     "NAME, or a profile FILE; files it does not play are\n"
     "converted.\n"
     "Without it a refresh takes the profile TARGET was\n"
     "filled with last time; with --check, the profile TARGET\n"
     "is checked for (default copy)",
     &TCommandLine::Profile, "NAME|FILE"},
    {"--order", nullptr, nullptr, true,
     "the order songs are copied and played in: source (a\n"
     "playlist's order, a folder's albums by disc and track),\n"
     "list (as listed), shuffled (once, as they are copied)\n"
     "or album-track (by album and track number); default the\n"
     "settings' Play_Order, else the profile's (source with\n"
     "car, phone and a user's profile; list with copy)",
     &TCommandLine::Order, "ORDER"},
    {"--level", nullptr, nullptr, true,
     "even loudness on TARGET, for players that ignore\n"
     "ReplayGain: off, track (each song to the same\n"
     "loudness), album (each album as one) or auto (album\n"
     "where albums play whole and in order, else track);\n"
     "default the settings' Level, else the profile's (auto\n"
     "with car, off with phone and copy)",
     &TCommandLine::Level, "LEVEL"},
    {"--choose", nullptr, nullptr, true,
     "how the fill chooses its songs: random (each alike),\n"
     "favourites (five stars five times as often as one, songs\n"
     "off TARGET longest first) or albums (whole albums, by\n"
     "their mean rating); default the settings' Fill_Choice,\n"
     "else the profile's (random)",
     &TCommandLine::Choose, "CHOICE"},
    {"--check", nullptr, &TCommandLine::Check, false,
     "with one path, TARGET: read it and print a line for\n"
     "each file the profile does not play, folder over its\n"
     "limits, folder not in the record's order, name FAT and\n"
     "exFAT refuse, recorded file missing, changed or not in\n"
     "TARGET, copy a killed run left unnamed, and each of\n"
     "the unit's limits passed (files, folders, name\n"
     "length, file system, tags); writes nothing; exit 0 all\n"
     "well, 1 something found, 2 TARGET cannot be read"},
    {"--help", "-h", &TCommandLine::Help, false, "print this help and exit"},
    {"--version", nullptr, &TCommandLine::Version, false, "print the version and exit"},
};

// The option `arg` names; `inlineValue` gets what follows '=' in
// "--name=value" (and `hasInline` says whether there was one).
const TOption* FindOption(const std::string& arg, std::string& inlineValue, bool& hasInline) {
    hasInline = false;
    for (const TOption& option : kOptions) {
        if (arg == option.Long || (option.Short != nullptr && arg == option.Short)) return &option;
        const std::string withValue = std::string(option.Long) + "=";
        if (option.Value != nullptr && arg.rfind(withValue, 0) == 0) {
            inlineValue = arg.substr(withValue.size());
            hasInline = true;
            return &option;
        }
    }
    return nullptr;
}

bool IsSet(const TCommandLine& line, const TOption& option) {
    return option.Value != nullptr ? !(line.*(option.Value)).empty() : line.*(option.Flag);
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
        if (optionsEnded || !LooksLikeOption(arg)) {
            line.Paths.push_back(arg);
            continue;
        }
        std::string value;
        bool hasInline = false;
        const TOption* option = FindOption(arg, value, hasInline);
        if (option == nullptr) {
            if (line.Error.empty()) line.Error = "unknown option '" + arg + "'";
            continue;
        }
        if (option->Value != nullptr) {
            if (!hasInline) {
                if (i + 1 < args.size()) value = args[++i];
            }
            if (value.empty()) {
                if (line.Error.empty())
                    line.Error = std::string(option->Long) + " needs " + option->ValueName;
                continue;
            }
            line.*(option->Value) = value;
        } else {
            line.*(option->Flag) = true;
        }
        if (!line.Paths.empty() && misplaced.empty()) misplaced = arg;
    }
    // Help and version are answered whatever else stands there.
    if (line.Help || line.Version) {
        line.Error.clear();
        return line;
    }
    if (line.Error.empty() && !line.Order.empty() && line.Order != "list" && line.Order != "shuffled" &&
        line.Order != "album-track" && line.Order != "source")
        line.Error = "--order takes source, list, shuffled or album-track, not '" + line.Order + "'";
    if (line.Error.empty() && !line.Level.empty() && line.Level != "off" && line.Level != "track" &&
        line.Level != "album" && line.Level != "auto")
        line.Error = "--level takes off, track, album or auto, not '" + line.Level + "'";
    if (line.Error.empty() && !line.Choose.empty() && line.Choose != "random" && line.Choose != "favourites" &&
        line.Choose != "albums")
        line.Error = "--choose takes random, favourites or albums, not '" + line.Choose + "'";
    if (line.Error.empty() && !misplaced.empty())
        line.Error = "'" + misplaced + "' stands after a path: options come first (-- ends them)";
    if (line.Error.empty() && line.Check && line.Paths.size() != 1) line.Error = "--check needs TARGET, and only it";
    if (line.Error.empty() && line.Check && (line.DryRun || line.Refresh))
        line.Error = "--check reads TARGET only: no --dry-run or --refresh with it";
    if (line.Error.empty() && !line.Check && line.Paths.size() != 2) {
        for (const TOption& option : kOptions)
            if (option.NeedsTwoPaths && IsSet(line, option)) {
                line.Error = std::string(option.Long) + " needs SOURCE and TARGET";
                break;
            }
    }
    return line;
}

std::string RunOptionsUsage() {
    std::string text;
    for (const TOption& option : kOptions) {
        if (!option.NeedsTwoPaths) continue;
        if (!text.empty()) text += ' ';
        text += std::string("[") + option.Long;
        if (option.ValueName != nullptr) text += std::string(" ") + option.ValueName;
        text += ']';
    }
    return text;
}

std::string OptionsHelp() {
    std::string text;
    for (const TOption& option : kOptions) {
        std::string names = "  ";
        if (option.Short != nullptr) names += std::string(option.Short) + ", ";
        names += option.Long;
        if (option.ValueName != nullptr) names += std::string(" ") + option.ValueName;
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
