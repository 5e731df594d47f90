#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// The log's lines, held compactly: a run that copies a million files keeps a
// million lines, most of them sharing a long start with the line before.
// Each line is kept as the length it shares with the previous one and the
// bytes after that, in large blocks; every kRestart-th line is kept whole so
// one line can be read without reading all before it. Lines read back as
// copies, byte for byte what was added.
class TLogLines {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string*;
        using reference = const std::string&;

        const_iterator() = default;
        reference operator*() const { return Line; }
        pointer operator->() const { return &Line; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.Index == b.Index; }

    private:
        friend class TLogLines;
        const_iterator(const TLogLines* lines, std::size_t index);
        void Decode();
        const TLogLines* Lines = nullptr;
        std::size_t Index = 0;
        std::size_t Block = 0;
        std::size_t Offset = 0;
        std::string Line;
    };
    using iterator = const_iterator;
    using value_type = std::string;
    using size_type = std::size_t;

    void push_back(std::string_view line);

    std::size_t size() const { return Count; }
    bool empty() const { return Count == 0; }
    std::string operator[](std::size_t i) const;
    // Throws std::out_of_range past the end.
    std::string at(std::size_t i) const;
    std::string front() const { return (*this)[0]; }
    const std::string& back() const { return Last; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, Count); }

    operator std::vector<std::string>() const { return {begin(), end()}; }
    friend bool operator==(const TLogLines& lines, const std::vector<std::string>& other);

private:
    static constexpr std::size_t kRestart = 16;
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    std::vector<std::string> Blocks;  // reserved once: records never move
    struct TAt {
        std::uint32_t Block;
        std::uint32_t Offset;
    };
    std::vector<TAt> Restarts;  // where line kRestart * n starts
    std::size_t Count = 0;
    std::string Last;
};
