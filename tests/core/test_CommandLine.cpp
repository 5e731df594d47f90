#include <gtest/gtest.h>

#include "core/settings/uCommandLine.h"

namespace {
using Args = std::vector<std::string>;

struct Case {
    const char* what;
    Args args;
    Args paths;
    bool dryRun;
    const char* error;  // a part of the usage error; nullptr: none
    bool refresh;
};
}  // namespace

TEST(CommandLine, OptionsStandBeforeThePathsAndDashDashEndsThem) {
    const Case cases[] = {
        {"nothing", {}, {}, false, nullptr, false},
        {"one path", {"list.m3u"}, {"list.m3u"}, false, nullptr, false},
        {"two paths", {"music", "/media/stick"}, {"music", "/media/stick"}, false, nullptr, false},
        {"more paths are kept", {"a", "b", "c"}, {"a", "b", "c"}, false, nullptr, false},
        {"dry run", {"--dry-run", "a", "b"}, {"a", "b"}, true, nullptr, false},
        {"short dry run", {"-n", "a", "b"}, {"a", "b"}, true, nullptr, false},
        {"a source named like an option", {"--", "--dry-run", "b"}, {"--dry-run", "b"}, false, nullptr, false},
        {"options, then --", {"-n", "--", "-x", "b"}, {"-x", "b"}, true, nullptr, false},
        {"-- after --", {"--", "--", "b"}, {"--", "b"}, false, nullptr, false},
        {"empty paths stay", {"", ""}, {"", ""}, false, nullptr, false},
        {"a lone dash is a path", {"-", "b"}, {"-", "b"}, false, nullptr, false},
        {"option after a path", {"a", "-n", "b"}, {"a", "b"}, true, "'-n' stands after a path", false},
        {"option after both paths",
         {"a", "b", "--dry-run"},
         {"a", "b"},
         true,
         "'--dry-run' stands after a path",
         false},
        {"unknown option", {"--fast", "a", "b"}, {"a", "b"}, false, "unknown option '--fast'", false},
        {"no grouped short options", {"-nx", "a", "b"}, {"a", "b"}, false, "unknown option '-nx'", false},
        {"dry run needs both paths", {"-n", "a"}, {"a"}, true, "--dry-run needs SOURCE and TARGET", false},
        {"dry run without paths", {"--dry-run"}, {}, true, "--dry-run needs SOURCE and TARGET", false},
        {"refresh", {"--refresh", "a", "b"}, {"a", "b"}, false, nullptr, true},
        {"refresh, dry run", {"-n", "--refresh", "a", "b"}, {"a", "b"}, true, nullptr, true},
        {"refresh needs both paths", {"--refresh", "a"}, {"a"}, false, "--refresh needs SOURCE and TARGET", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TCommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.Paths, c.paths);
        EXPECT_EQ(line.DryRun, c.dryRun);
        EXPECT_EQ(line.Refresh, c.refresh);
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
    for (const char* name : {"-n, --dry-run", "--refresh", "-h, --help", "--version"})
        EXPECT_NE(help.find(name), std::string::npos) << help;
    // Every line ends; none runs over a terminal's width.
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(help.back(), '\n');
    size_t start = 0;
    for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
}

// --profile takes a value, as the next argument or after '='; it is for
// the unattended run, and without its value it is a usage error.
TEST(CommandLine, ProfileTakesAValue) {
    const struct {
        Args args;
        const char* profile;
        const char* error;  // a part of the usage error; nullptr: none
        Args paths;
    } cases[] = {
        {{"--profile", "car", "a", "b"}, "car", nullptr, {"a", "b"}},
        {{"--profile=phone", "-n", "a", "b"}, "phone", nullptr, {"a", "b"}},
        {{"--profile", "/home/u/van.ini", "--", "a", "b"}, "/home/u/van.ini", nullptr, {"a", "b"}},
        {{"--profile"}, "", "--profile needs NAME|FILE", {}},
        {{"--profile=", "a", "b"}, "", "--profile needs NAME|FILE", {"a", "b"}},
        {{"--profile", "car", "a"}, "car", "--profile needs SOURCE and TARGET", {"a"}},
        {{"a", "--profile", "car", "b"}, "car", "'--profile' stands after a path", {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TCommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.Profile, c.profile);
        EXPECT_EQ(line.Paths, c.paths);
        if (c.error == nullptr)
            EXPECT_EQ(line.Error, "");
        else
            EXPECT_NE(line.Error.find(c.error), std::string::npos) << line.Error;
    }
    EXPECT_NE(OptionsHelp().find("  --profile NAME|FILE"), std::string::npos) << OptionsHelp();
}

// --order names one of the four play orders, for the unattended run.
TEST(CommandLine, LevelTakesOneOfTheLevels) {
    for (const char* level : {"off", "track", "album", "auto"})
        EXPECT_EQ(ParseCommandLine(Args{"--level", level, "a", "b"}).Level, level);
    EXPECT_EQ(ParseCommandLine(Args{"a", "b"}).Level, "");
    EXPECT_EQ(ParseCommandLine(Args{"--level", "loud", "a", "b"}).Error,
              "--level takes off, track, album or auto, not 'loud'");
    EXPECT_EQ(ParseCommandLine(Args{"--level"}).Error, "--level needs LEVEL");
}

TEST(CommandLine, OrderTakesOneOfThePlayOrders) {
    const struct {
        Args args;
        const char* order;
        const char* error;  // a part of the usage error; nullptr: none
    } cases[] = {
        {{"--order", "shuffled", "a", "b"}, "shuffled", nullptr},
        {{"--order=album-track", "--profile", "car", "a", "b"}, "album-track", nullptr},
        {{"--order", "list", "a", "b"}, "list", nullptr},
        {{"--order", "source", "a", "b"}, "source", nullptr},
        {{"--order", "random", "a", "b"}, "random",
         "--order takes source, list, shuffled or album-track, not 'random'"},
        {{"--order", "Shuffled", "a", "b"}, "Shuffled", "--order takes source, list, shuffled or album-track"},
        {{"--order", "shuffled", "a"}, "shuffled", "--order needs SOURCE and TARGET"},
        {{"--order"}, "", "--order needs ORDER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TCommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.Order, c.order);
        if (c.error == nullptr)
            EXPECT_EQ(line.Error, "");
        else
            EXPECT_NE(line.Error.find(c.error), std::string::npos) << line.Error;
    }
}
