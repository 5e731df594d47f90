/*
 * Converts play orders to their names and back through one shared table, so both directions agree.
 */
#include "core/model/uTargetLayout.h"

#include <utility>

namespace {
constexpr std::pair<std::string_view, TPlayOrder> kPlayOrderNames[] = {
    {"list", TPlayOrder::List},
    {"shuffled", TPlayOrder::Shuffled},
    {"album-track", TPlayOrder::AlbumTrack},
    {"source", TPlayOrder::Source}};
}  // namespace

bool PlayOrderNamed(std::string_view name, TPlayOrder& out) {
    for (const auto& [known, order] : kPlayOrderNames)
        if (name == known) {
            out = order;
            return true;
        }
    // An unknown name leaves out untouched, so a value the caller set beforehand survives a false
    // return.
    return false;
}

std::string_view PlayOrderName(TPlayOrder order) {
    for (const auto& [name, known] : kPlayOrderNames)
        if (order == known) return name;
    return {};
}
