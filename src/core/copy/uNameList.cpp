#include "core/copy/uNameList.h"

#include <algorithm>

void TNameList::push_back(std::string_view name) {
    char length[10];
    std::size_t lengthBytes = 0;
    std::size_t left = name.size();
    for (; left >= 0x80; left >>= 7) length[lengthBytes++] = static_cast<char>(0x80 | (left & 0x7f));
    length[lengthBytes++] = static_cast<char>(left);
    const std::size_t need = lengthBytes + name.size();
    // A block never grows past what it was given, so it is never moved.
    const bool fits = !Blocks.empty() && Blocks.back().size() + need <= std::min(Blocks.back().capacity(), kBlock);
    if (!fits) {
        Blocks.emplace_back();
        Blocks.back().reserve(std::max(need, kBlock));
    }
    std::string& block = Blocks.back();
    Starts.push_back(static_cast<std::uint64_t>(Blocks.size() - 1) << kBlockBits | block.size());
    block.append(length, lengthBytes);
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
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(block[at++]);
        length |= static_cast<std::size_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return std::string_view(block).substr(at, length);
}

TNameList::operator std::vector<std::string>() const {
    std::vector<std::string> names;
    names.reserve(size());
    for (const std::string_view name : *this) names.emplace_back(name);
    return names;
}

bool TNameList::operator==(const std::vector<std::string>& names) const {
    if (names.size() != size()) return false;
    for (std::size_t i = 0; i < names.size(); ++i)
        if ((*this)[i] != names[i]) return false;
    return true;
}

bool TNameList::operator==(const TNameList& other) const {
    if (other.size() != size()) return false;
    for (std::size_t i = 0; i < size(); ++i)
        if ((*this)[i] != other[i]) return false;
    return true;
}
