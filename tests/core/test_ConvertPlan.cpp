#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/run/uConvertPlan.h"

namespace {

// A row written as a few letters: c checked, l lands (a candidate), t on
// the target last time; the key after '=' (default: its place).
TConvertRow Row(const std::string& text, std::size_t place) {
    TConvertRow row;
    const std::size_t eq = text.find('=');
    const std::string flags = text.substr(0, eq);
    row.Key = eq == std::string::npos ? std::to_string(place) : text.substr(eq + 1);
    row.Checked = flags.find('c') != std::string::npos;
    row.Candidate = flags.find('l') != std::string::npos;
    row.WasThere = flags.find('t') != std::string::npos;
    return row;
}

}  // namespace

// The top-up takes each file once, never one the plan has, the songs new to
// the target before those it held; the unit's file limit counts the plan's.
TEST(ConvertPlan, TopUpTakesEachNewFileOnceNewSongsFirst) {
    const struct {
        const char* what;
        std::vector<std::string> rows;
        bool topUp;
        std::int64_t maxFiles;
        std::set<std::size_t> fresh;  // tried first, in any order
        std::set<std::size_t> again;  // then these, in any order
        std::size_t count;            // how many are tried: all, or as many as the unit sees
    } cases[] = {
        {"a copy by hand keeps to its files", {"c", "l", "l"}, false, -1, {}, {}, 0},
        {"candidates only", {"c", "l", "", "l"}, true, -1, {1, 3}, {}, 2},
        {"a checked row is no candidate", {"cl", "l"}, true, -1, {1}, {}, 1},
        {"held last time: after the new ones", {"lt", "l", "lt", "l"}, true, -1, {1, 3}, {0, 2}, 4},
        {"a second row of a planned file", {"c=x", "l=x", "l"}, true, -1, {2}, {}, 1},
        {"a second row of a candidate", {"l=y", "l=y", "lt=z", "l=z"}, true, -1, {0}, {2}, 2},
        {"a row that does not land takes no file", {"=w", "l=w"}, true, -1, {1}, {}, 1},
        {"the unit sees two files, one planned", {"c", "l", "l", "l"}, true, 2, {1, 2, 3}, {}, 1},
        {"the new one first, then one held", {"l", "lt", "lt"}, true, 2, {0}, {1, 2}, 2},
        {"the plan fills the unit", {"c", "c", "l"}, true, 2, {2}, {}, 0},
        {"past it already", {"c", "c", "c", "l"}, true, 2, {3}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTopUpInput input;
        for (std::size_t i = 0; i < c.rows.size(); ++i) input.Rows.push_back(Row(c.rows[i], i));
        input.TopUp = c.topUp;
        input.MaxFiles = c.maxFiles;
        for (const unsigned seed : {1u, 2u, 3u}) {
            std::mt19937 rng(seed);
            const std::vector<std::size_t> chosen = ChooseTopUp(input, rng);
            ASSERT_EQ(chosen.size(), c.count);
            const std::size_t firsts = std::min(c.count, c.fresh.size());
            const std::set<std::size_t> first(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(firsts));
            const std::set<std::size_t> then(chosen.begin() + static_cast<std::ptrdiff_t>(firsts), chosen.end());
            EXPECT_EQ(first.size(), firsts) << "each file once";
            EXPECT_TRUE(std::includes(c.fresh.begin(), c.fresh.end(), first.begin(), first.end()));
            EXPECT_TRUE(std::includes(c.again.begin(), c.again.end(), then.begin(), then.end()));
            if (c.count == c.fresh.size() + c.again.size()) {
                EXPECT_EQ(first, c.fresh);
                EXPECT_EQ(then, c.again);
            }
        }
    }
}

// The order within each group is the random one, not the list's.
TEST(ConvertPlan, TopUpOrderIsShuffled) {
    TTopUpInput input;
    input.TopUp = true;
    for (std::size_t i = 0; i < 50; ++i) input.Rows.push_back(Row("l", i));
    std::mt19937 rng(7);
    const std::vector<std::size_t> chosen = ChooseTopUp(input, rng);
    ASSERT_EQ(chosen.size(), 50u);
    EXPECT_FALSE(std::is_sorted(chosen.begin(), chosen.end()));
    EXPECT_EQ(std::set<std::size_t>(chosen.begin(), chosen.end()).size(), 50u);
}
