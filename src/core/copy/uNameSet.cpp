/*
 * Keeps a set of strings without an allocation for each: the keys' bytes lie end to end in one
 * buffer, and an open-addressed table holds each key's hash and offset. A lookup walks the table
 * from the slot the hash picks and compares bytes only where the hashes agree. Grow rebuilds the
 * table alone, so offsets into the buffer stay good.
 */
#include "core/copy/uNameSet.h"

#include <functional>
#include <stdexcept>

std::uint32_t TNameSet::HashOf(std::string_view key) {
    const std::size_t h = std::hash<std::string_view>()(key);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::string_view TNameSet::KeyAt(std::uint32_t at) const {
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(Bytes[at++]);
        length |= static_cast<std::size_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return std::string_view(Bytes).substr(at, length);
}

std::size_t TNameSet::Find(std::string_view key, std::uint32_t hash) const {
    if (Slots.empty()) return kNone;
    const std::size_t mask = Slots.size() - 1;
    // The mask wraps the walk, as the table's size is a power of two. It ends because Add keeps a
    // quarter of the slots free.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const TSlot& slot = Slots[at];
        if (slot.At == kFree) return kNone;
        if (slot.At != kGone && slot.Hash == hash && KeyAt(slot.At) == key) return at;
    }
}

bool TNameSet::Insert(std::string_view key) {
    const std::uint32_t hash = HashOf(key);
    if (Find(key, hash) != kNone) return false;
    Add(key, hash);
    return true;
}

void TNameSet::Add(std::string_view key, std::uint32_t hash) {
    // The offsets are 32 bits, the top two values marks.
    if (Bytes.size() + key.size() + 10 >= kGone) throw std::length_error("too many names");
    // Erased slots count as used, since they lengthen walks too. With 16 slots the 13th triggers
    // it: 13 * 4 = 52 > 48.
    if ((Used + 1) * 4 > Slots.size() * 3) Grow();
    const std::size_t mask = Slots.size() - 1;
    std::size_t at = hash & mask;
    while (Slots[at].At != kFree && Slots[at].At != kGone) at = (at + 1) & mask;
    if (Slots[at].At == kFree) ++Used;
    Slots[at] = {hash, static_cast<std::uint32_t>(Bytes.size())};
    std::size_t length = key.size();
    // Low seven bits first, the high bit set while more follow: 300 becomes 0xAC 0x02.
    for (; length >= 0x80; length >>= 7) Bytes.push_back(static_cast<char>(0x80 | (length & 0x7f)));
    Bytes.push_back(static_cast<char>(length));
    Bytes.append(key);
    ++Count;
}

void TNameSet::Erase(std::string_view key) {
    const std::size_t at = Find(key, HashOf(key));
    if (at == kNone) return;
    // Not made free: a free slot would end Find's walk before keys that had stepped past this one.
    Slots[at].At = kGone;
    --Count;
}

void TNameSet::Grow() {
    // Half full at most once grown, erased keys left behind.
    std::size_t size = 16;
    while (size < (Count + 1) * 2) size *= 2;
    std::vector<TSlot> old(size);
    old.swap(Slots);
    Used = 0;
    const std::size_t mask = Slots.size() - 1;
    for (const TSlot& slot : old) {
        if (slot.At == kFree || slot.At == kGone) continue;
        std::size_t at = slot.Hash & mask;
        while (Slots[at].At != kFree) at = (at + 1) & mask;
        Slots[at] = slot;
        ++Used;
    }
}
