#include <gtest/gtest.h>

#include "uCommandLine.h"

namespace {
using Args = std::vector<std::string>;

struct Case {
    const char* what;
    Args args;
    Args paths;
    bool dryRun;
    const char* error;  // a part of the usage error; nullptr: none
};
}  // namespace

TEST(CommandLine, OptionsStandBeforeThePathsAndDashDashEndsThem) {
    const Case cases[] = {
        {"nothing", {}, {}, false, nullptr},
        {"one path", {"list.m3u"}, {"list.m3u"}, false, nullptr},
        {"two paths", {"music", "/media/stick"}, {"music", "/media/stick"}, false, nullptr},
        {"more paths are kept", {"a", "b", "c"}, {"a", "b", "c"}, false, nullptr},
        {"dry run", {"--dry-run", "a", "b"}, {"a", "b"}, true, nullptr},
        {"short dry run", {"-n", "a", "b"}, {"a", "b"}, true, nullptr},
        {"a source named like an option", {"--", "--dry-run", "b"}, {"--dry-run", "b"}, false, nullptr},
        {"options, then --", {"-n", "--", "-x", "b"}, {"-x", "b"}, true, nullptr},
        {"-- after --", {"--", "--", "b"}, {"--", "b"}, false, nullptr},
        {"empty paths stay", {"", ""}, {"", ""}, false, nullptr},
        {"a lone dash is a path", {"-", "b"}, {"-", "b"}, false, nullptr},
        {"option after a path", {"a", "-n", "b"}, {"a", "b"}, true, "'-n' stands after a path"},
        {"option after both paths", {"a", "b", "--dry-run"}, {"a", "b"}, true, "'--dry-run' stands after a path"},
        {"unknown option", {"--fast", "a", "b"}, {"a", "b"}, false, "unknown option '--fast'"},
        {"no grouped short options", {"-nx", "a", "b"}, {"a", "b"}, false, "unknown option '-nx'"},
        {"dry run needs both paths", {"-n", "a"}, {"a"}, true, "--dry-run needs SOURCE and TARGET"},
        {"dry run without paths", {"--dry-run"}, {}, true, "--dry-run needs SOURCE and TARGET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TCommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.Paths, c.paths);
        EXPECT_EQ(line.DryRun, c.dryRun);
        EXPECT_FALSE(line.Help || line.Version);
        if (c.error == nullptr)
            EXPECT_EQ(line.Error, "");
        else
            EXPECT_NE(line.Error.find(c.error), std::string::npos) << line.Error;
    }
}

TEST(CommandLine, HelpAndVersionWinOverEverythingElse) {
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"-n", "--help"}, Args{"--fast", "-h", "a", "b"}}) {
        const TCommandLine line = ParseCommandLine(args);
        EXPECT_TRUE(line.Help) << args.front();
        EXPECT_EQ(line.Error, "");
    }
    EXPECT_TRUE(ParseCommandLine({"--version"}).Version);
    // After -- they are paths like any other.
    const TCommandLine line = ParseCommandLine({"--", "--help", "x"});
    EXPECT_FALSE(line.Help);
    EXPECT_EQ(line.Paths, (Args{"--help", "x"}));
}

TEST(CommandLine, HelpNamesEveryOption) {
    const std::string help = OptionsHelp();
    for (const char* name : {"-n, --dry-run", "-h, --help", "--version"})
        EXPECT_NE(help.find(name), std::string::npos) << help;
    // Every line ends; none runs over a terminal's width.
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(help.back(), '\n');
    size_t start = 0;
    for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
}
