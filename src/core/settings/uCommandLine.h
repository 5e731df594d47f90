#pragma once
// The command line: options first, then up to two paths. "--" ends the
// options, so a path may start with "-". A new option is one line in the
// table of uCommandLine.cpp and one flag here.
#include <string>
#include <vector>

struct TCommandLine {
    bool Help = false;
    bool Version = false;
    bool DryRun = false;
    bool Refresh = false;
    // --check TARGET: read the stick and report; the one path is TARGET.
    bool Check = false;
    // --profile NAME: the target profile (a built-in name, a user's, or a file).
    std::string Profile;
    // The paths as given, in order (the program makes them absolute).
    std::vector<std::string> Paths;
    // A usage error, for standard error; empty when there is none.
    std::string Error;
};

// `args` are the arguments after the program's own path.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The options' lines of --help, one per option, from the same table.
std::string OptionsHelp();
