#pragma once
// The play order the sources give, whatever order the list is in (sorted
// for viewing, sorted on size by a fill): the loads in the order they came;
// a playlist's entries in its order; a folder's files album by album, each
// album by disc and track number, files without those tags by name in
// natural order ("2" before "10").
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TAudioFiles;
struct TTags;

// Below zero when `a` goes before `b`: paths compared folder by folder,
// runs of digits by their value, letters without regard to ASCII case.
int NaturalCompare(std::string_view a, std::string_view b);

// The indexes into `files` of the entries `taken` marks (one char per
// entry; empty: every entry), in the sources' order. Reads the tags of the
// files that came from folders.
std::vector<std::size_t> InSourceOrder(const TAudioFiles& files, const std::vector<char>& taken = {});

// The same for one folder's files, given with their tags: the order of
// `paths` as a play order.
std::vector<std::size_t> FolderPlayOrder(const std::vector<std::string>& paths, const std::vector<TTags>& tags);
