/*
 * Packs each log line as two counts, the bytes shared with the line before and the bytes that
 * follow, then those following bytes. Reading goes forward only: an iterator starts at a line kept
 * whole and rebuilds each next line from the one it holds. Writer and reader must therefore agree
 * on the record layout and on where the whole lines fall.
 */
#include "core/log/uLogLines.h"

#include <algorithm>
#include <stdexcept>

#include "core/platform/Text.h"

namespace {
// The store's own bytes: a count always reads back whole.
std::size_t GetCount(const std::string& in, std::size_t& at) {
    std::uint64_t n = 0;
    platform::ReadVarUint(in, at, n);
    return static_cast<std::size_t>(n);
}

std::size_t Shared(std::string_view a, std::string_view b) {
    const std::size_t most = std::min(a.size(), b.size());
    std::size_t n = 0;
    while (n < most && a[n] == b[n]) ++n;
    return n;
}
}  // namespace

void TLogLines::push_back(std::string_view line) {
    const bool restart = Count % kRestart == 0;
    const std::size_t shared = restart ? 0 : Shared(Last, line);
    std::string record;
    // After "copy a1", the line "copy a2" is stored as 6, 1 and "2".
    platform::AppendVarUint(record, shared);
    platform::AppendVarUint(record, line.size() - shared);
    record.append(line.substr(shared));
    // A record never spans two blocks; one larger than kBlockBytes gets a block of its own size.
    if (Blocks.empty() || Blocks.back().size() + record.size() > Blocks.back().capacity()) {
        Blocks.emplace_back();
        Blocks.back().reserve(std::max(kBlockBytes, record.size()));
    }
    // Noted after the block is chosen and before the record is appended, so the offset is the
    // record's first byte.
    if (restart)
        Restarts.push_back({static_cast<std::uint32_t>(Blocks.size() - 1),
                            static_cast<std::uint32_t>(Blocks.back().size())});
    Blocks.back() += record;
    Last.assign(line);
    ++Count;
}

std::string TLogLines::operator[](std::size_t i) const {
    const_iterator it(this, i - i % kRestart);
    while (it.Index < i) ++it;
    return it.Line;
}

std::string TLogLines::at(std::size_t i) const {
    if (i >= Count) throw std::out_of_range("log line " + std::to_string(i));
    return (*this)[i];
}

bool operator==(const TLogLines& lines, const std::vector<std::string>& other) {
    return lines.size() == other.size() && std::equal(other.begin(), other.end(), lines.begin());
}

TLogLines::const_iterator::const_iterator(const TLogLines* lines, std::size_t index) : Lines(lines), Index(index) {
    if (Index >= Lines->Count) return;
    // Right only when Index is a multiple of kRestart, as the restart entry knows no other line.
    const TAt at = Lines->Restarts[Index / kRestart];
    Block = at.Block;
    Offset = at.Offset;
    Decode();
}

TLogLines::const_iterator& TLogLines::const_iterator::operator++() {
    if (++Index < Lines->Count) Decode();
    return *this;
}

// Reads the record at Block/Offset into Line, and steps past it.
void TLogLines::const_iterator::Decode() {
    if (Offset == Lines->Blocks[Block].size()) {
        ++Block;
        Offset = 0;
    }
    const std::string& block = Lines->Blocks[Block];
    const std::size_t shared = GetCount(block, Offset);
    const std::size_t rest = GetCount(block, Offset);
    // Keeps the shared start of the previous line, so no record may be skipped.
    Line.resize(shared);
    Line.append(block, Offset, rest);
    Offset += rest;
}
