// The names a copy gave its files, kept in blocks: they read back as a list
// of strings does, in order, across blocks, and a copied list goes on alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/copy/uNameList.h"

TEST(NameList, ReadsBackEveryNameInOrderAcrossBlocksAndCopies) {
    // The empty name, lengths that take one and two bytes to say, one larger
    // than a block, and enough to fill several blocks.
    std::vector<std::string> expected{"",
                                      "a.mp3",
                                      std::string(127, 'x'),
                                      std::string(128, 'y'),
                                      std::string(3 << 20, 'z'),
                                      "Artist/Album/01 Song.mp3"};
    for (int i = 0; i < 200000; ++i) expected.push_back("01 Track " + std::to_string(i) + ".mp3");
    expected.push_back(std::string(1 << 20, 'w'));
    expected.push_back("last.mp3");

    TNameList names;
    EXPECT_TRUE(names.empty());
    for (const std::string& name : expected) names.push_back(name);
    ASSERT_EQ(names.size(), expected.size());
    for (std::size_t i = expected.size(); i-- > 0;) ASSERT_EQ(names[i], expected[i]) << i;
    EXPECT_EQ(names.back(), "last.mp3");
    std::size_t at = 0;
    for (const std::string_view name : names) ASSERT_EQ(name, expected[at++]);
    EXPECT_EQ(at, expected.size());
    EXPECT_TRUE(names == expected);
    EXPECT_EQ(static_cast<std::vector<std::string>>(names), expected);

    // A copy holds the same, and each goes on without the other.
    TNameList copy = names;
    EXPECT_TRUE(copy == names);
    copy.push_back("only in the copy.mp3");
    names.push_back("only in the first.mp3");
    EXPECT_EQ(copy.back(), "only in the copy.mp3");
    EXPECT_EQ(names.back(), "only in the first.mp3");
    EXPECT_EQ(copy[expected.size() - 2], expected[expected.size() - 2]);
    EXPECT_FALSE(names == expected);

    names.clear();
    EXPECT_TRUE(names.empty());
    names.push_back("again.mp3");
    EXPECT_TRUE(names == std::vector<std::string>{"again.mp3"});
}
