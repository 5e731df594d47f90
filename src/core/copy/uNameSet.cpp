#include "core/copy/uNameSet.h"

#include <functional>

std::uint32_t TNameSet::HashOf(std::string_view key) {
    const std::size_t h = std::hash<std::string_view>()(key);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::size_t TNameSet::Find(std::string_view key, std::uint32_t hash) const {
    if (Slots.empty()) return kNone;
    const std::size_t mask = Slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const TSlot& slot = Slots[at];
        if (slot.Length == kFree) return kNone;
        if (slot.Length != kGone && slot.Hash == hash && slot.Length == key.size() &&
            std::string_view(Bytes).substr(slot.At, slot.Length) == key)
            return at;
    }
}

bool TNameSet::Insert(std::string_view key) {
    const std::uint32_t hash = HashOf(key);
    if (Find(key, hash) != kNone) return false;
    if ((Used + 1) * 2 > Slots.size()) Grow();
    const std::size_t mask = Slots.size() - 1;
    std::size_t at = hash & mask;
    while (Slots[at].Length != kFree && Slots[at].Length != kGone) at = (at + 1) & mask;
    if (Slots[at].Length == kFree) ++Used;
    Slots[at] = {hash, static_cast<std::uint32_t>(key.size()), Bytes.size()};
    Bytes.append(key);
    ++Count;
    return true;
}

void TNameSet::Erase(std::string_view key) {
    const std::size_t at = Find(key, HashOf(key));
    if (at == kNone) return;
    Slots[at].Length = kGone;
    --Count;
}

void TNameSet::Grow() {
    // Twice the keys held, at least: erased ones are left behind.
    std::size_t size = 16;
    while (size < (Count + 1) * 4) size *= 2;
    std::vector<TSlot> old(size);
    old.swap(Slots);
    Used = 0;
    const std::size_t mask = Slots.size() - 1;
    for (const TSlot& slot : old) {
        if (slot.Length == kFree || slot.Length == kGone) continue;
        std::size_t at = slot.Hash & mask;
        while (Slots[at].Length != kFree) at = (at + 1) & mask;
        Slots[at] = slot;
        ++Used;
    }
}
