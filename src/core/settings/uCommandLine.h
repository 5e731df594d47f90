#pragma once
// The command line: options first, then up to two paths. "--" ends the
// options, so a path may start with "-". A new option is one line in the
// table of uCommandLine.cpp and one flag (or, for an option with a value,
// one text) here. A value follows its option as the next argument or after
// '=' ("--profile car", "--profile=car").
#include <string>
#include <vector>

struct TCommandLine {
    bool Help = false;
    bool Version = false;
    bool DryRun = false;
    bool Refresh = false;
    // --check TARGET: read the stick and report; the one path is TARGET.
    bool Check = false;
    // --profile NAME|FILE: the target profile; empty when not given.
    std::string Profile;
    // --order source|list|shuffled|album-track: the play order; empty when not given.
    std::string Order;
    // --level off|track|album|auto: even loudness; empty when not given.
    std::string Level;
    // The paths as given, in order (the program makes them absolute).
    std::vector<std::string> Paths;
    // A usage error, for standard error; empty when there is none.
    std::string Error;
};

// `args` are the arguments after the program's own path.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The options' lines of --help, one per option, from the same table.
std::string OptionsHelp();
