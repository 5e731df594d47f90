// The names a copy has taken: a set held in one block. It answers as a set
// of strings does, through growth, erasing and taking a name again.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/copy/uNameSet.h"

TEST(NameSet, AnswersAsASetOfStringsThroughGrowthAndErasing) {
    TNameSet names;
    std::set<std::string> expected;
    // Names that share their start, the empty one, long ones whose length
    // takes more than one byte to say, and enough to grow the table many
    // times over.
    std::vector<std::string> keys{"",
                                  "a",
                                  "a.mp3",
                                  "a.mp3 (2)",
                                  "A.mp3",
                                  std::string(127, 'x'),
                                  std::string(128, 'x'),
                                  std::string(20000, 'y'),
                                  std::string(20000, 'y') + "z"};
    for (int i = 0; i < 5000; ++i) keys.push_back("01 Track " + std::to_string(i) + ".mp3");
    for (const std::string& key : keys) {
        EXPECT_EQ(names.Insert(key), expected.insert(key).second) << key;
        EXPECT_FALSE(names.Insert(key)) << "a name is taken once: " << key;
    }
    // Every third erased, then some taken again.
    for (std::size_t i = 0; i < keys.size(); i += 3) {
        names.Erase(keys[i]);
        expected.erase(keys[i]);
    }
    names.Erase("never there");
    for (std::size_t i = 0; i < keys.size(); i += 9) {
        EXPECT_TRUE(names.Insert(keys[i])) << keys[i];
        expected.insert(keys[i]);
    }
    EXPECT_EQ(names.Size(), expected.size());
    for (const std::string& key : keys) EXPECT_EQ(names.Contains(key), expected.count(key) != 0) << key;
    // A key known to be new goes in without a second look, once.
    names.InsertNew("new.mp3");
    EXPECT_TRUE(names.Contains("new.mp3"));
    EXPECT_FALSE(names.Insert("new.mp3"));
    EXPECT_EQ(names.Size(), expected.size() + 1);
    EXPECT_FALSE(names.Contains("a.mp"));
    EXPECT_FALSE(names.Contains("01 Track 5000.mp3"));
}
