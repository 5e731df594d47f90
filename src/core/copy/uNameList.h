#pragma once
// A list of names in the order given, held in blocks of bytes with one
// number per name: a run that copies a million files keeps their names in
// some 30 MB, where strings of their own took twice that. Reads as a list of
// string views (valid until the next push_back) and turns into a vector of
// strings where one is wanted.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

class TNameList {
public:
    void push_back(std::string_view name);
    void clear();
    std::size_t size() const { return Starts.size(); }
    bool empty() const { return Starts.empty(); }
    std::string_view operator[](std::size_t index) const;
    std::string_view back() const { return (*this)[size() - 1]; }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view*;
        using reference = std::string_view;
        const_iterator() = default;
        const_iterator(const TNameList* list, std::size_t at) : List(list), At(at) {}
        std::string_view operator*() const { return (*List)[At]; }
        const_iterator& operator++() {
            ++At;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++At;
            return was;
        }
        bool operator==(const const_iterator& other) const { return At == other.At; }

    private:
        const TNameList* List = nullptr;
        std::size_t At = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    operator std::vector<std::string>() const;
    bool operator==(const std::vector<std::string>& names) const;
    bool operator==(const TNameList& other) const;

private:
    static constexpr int kBlockBits = 20;
    static constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;
    // Each name as its length (7 bits a byte) and its bytes; a block is
    // reserved whole, and a name longer than one has a block of its own.
    // Only offsets are kept, so a copied list (its blocks no larger than
    // their bytes) reads the same and starts a new block for its next name.
    std::vector<std::string> Blocks;
    std::deque<std::uint64_t> Starts;  // block << kBlockBits | offset
};
