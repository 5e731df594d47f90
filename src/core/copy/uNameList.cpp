/*
 * Packs names one after another into byte blocks, each behind its length, and keeps one number per
 * name that leads back to it. Appending makes that number and indexing takes it apart; conversion
 * and comparison go through the iterators.
 */
#include "core/copy/uNameList.h"

#include <algorithm>

#include "core/platform/Text.h"

void TNameList::push_back(std::string_view name) {
    std::string length;
    platform::AppendVarUint(length, name.size());
    const std::size_t need = length.size() + name.size();
    // A block never grows past what it was given, so it is never moved.
    const bool fits = !Blocks.empty() && Blocks.back().size() + need <= std::min(Blocks.back().capacity(), kBlock);
    if (!fits) {
        Blocks.emplace_back();
        Blocks.back().reserve(std::max(need, kBlock));
    }
    std::string& block = Blocks.back();
    // The third block at offset 5 gives 2 << 20 | 5 = 2097157. The offset stays below kBlock,
    // since a block is added to only while the result fits in kBlock.
    Starts.push_back(static_cast<std::uint64_t>(Blocks.size() - 1) << kBlockBits | block.size());
    block.append(length);
    block.append(name);
}

void TNameList::clear() {
    Blocks.clear();
    Starts.clear();
}

std::string_view TNameList::operator[](std::size_t index) const {
    const std::uint64_t start = Starts[index];
    const std::string& block = Blocks[static_cast<std::size_t>(start >> kBlockBits)];
    std::size_t at = static_cast<std::size_t>(start & (kBlock - 1));
    std::uint64_t length = 0;
    platform::ReadVarUint(block, at, length);  // the list's own bytes: always whole
    // The read has moved `at` past the length, so the view starts at the name's first byte.
    return std::string_view(block).substr(at, static_cast<std::size_t>(length));
}

TNameList::operator std::vector<std::string>() const {
    std::vector<std::string> names;
    names.reserve(size());
    for (const std::string_view name : *this) names.emplace_back(name);
    return names;
}

bool TNameList::operator==(const std::vector<std::string>& names) const {
    return std::equal(begin(), end(), names.begin(), names.end());
}

bool TNameList::operator==(const TNameList& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
}
