#pragma once
// A set of names (keys) held in one block of bytes with a flat table of
// where each is: a run that names a million files makes no allocation per
// name and frees two blocks. A slot is 8 bytes (the key's hash and where
// its bytes begin; the length leads the bytes), and the table stays up to
// three quarters full, so a million names take some 16 MB of table.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TNameSet {
public:
    bool Contains(std::string_view key) const { return Find(key, HashOf(key)) != kNone; }
    // False when the key is there already.
    bool Insert(std::string_view key);
    // A key the caller has just seen is not there: no second look.
    void InsertNew(std::string_view key) { Add(key, HashOf(key)); }
    void Erase(std::string_view key);
    std::size_t Size() const { return Count; }

private:
    static constexpr std::uint32_t kFree = UINT32_MAX;      // never used
    static constexpr std::uint32_t kGone = UINT32_MAX - 1;  // erased
    static constexpr std::size_t kNone = SIZE_MAX;
    struct TSlot {
        std::uint32_t Hash = 0;
        std::uint32_t At = kFree;  // where its length and bytes begin
    };
    static std::uint32_t HashOf(std::string_view key);
    std::string_view KeyAt(std::uint32_t at) const;
    std::size_t Find(std::string_view key, std::uint32_t hash) const;
    void Add(std::string_view key, std::uint32_t hash);
    void Grow();

    std::vector<TSlot> Slots;
    std::string Bytes;  // each key's length (7 bits a byte) then its bytes; an erased key's stay
    std::size_t Count = 0;
    std::size_t Used = 0;  // slots holding a key or once holding one
};
