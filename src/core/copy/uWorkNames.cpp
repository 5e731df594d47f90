/*
 * Recognises the names of unfinished copies and staging folders, and builds the staging ones. Both
 * recognisers read a name strictly from front to back, so one that merely starts alike is refused,
 * and both set the pid only once the whole name has passed. The builders all go through
 * StagingName, so a new kind or tag must also be accepted by IsStagingName.
 */
#include "core/copy/uWorkNames.h"

#include <cstddef>

namespace {

constexpr std::string_view kStagingPrefix = ".tf-";

// Takes a run of decimal digits, not empty, at most `maxDigits` long, off
// the front of `text`.
bool TakeDigits(std::string_view& text, std::string_view& digits, std::size_t maxDigits) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    // The whole run comes off before its length is judged, so `text` has moved even on failure;
    // the caller must then give up on the name.
    digits = text.substr(0, n);
    text.remove_prefix(n);
    return n > 0 && n <= maxDigits;
}

}  // namespace

bool IsLeftoverName(std::string_view name, long* pid) {
    if (name.substr(0, kPartPrefix.size()) != kPartPrefix) return false;
    name.remove_prefix(kPartPrefix.size());
    std::string_view owner;
    std::string_view counter;
    // A process id fits in 10 digits, the 64-bit counter in 20.
    if (!TakeDigits(name, owner, 10) || name.empty() || name.front() != '-') return false;
    name.remove_prefix(1);
    // What is left must equal the suffix: ".trackferry-412-7.part" leaves ".part", while a further
    // extension is refused.
    if (!TakeDigits(name, counter, 20) || name != kPartSuffix) return false;
    if (pid != nullptr) {
        *pid = 0;
        for (const char c : owner) *pid = *pid * 10 + (c - '0');
    }
    return true;
}

std::string StagingName(long pid, TStagingKind kind) {
    return std::string(kStagingPrefix) + std::to_string(pid) + "-" + static_cast<char>(kind);
}

bool IsStagingName(std::string_view name, long* pid) {
    if (!name.starts_with(kStagingPrefix)) return false;
    name.remove_prefix(kStagingPrefix.size());
    std::size_t digits = 0;
    long number = 0;
    // Stops after ten digits, so an eleventh stands where '-' must be and the name is refused.
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9' && digits < 10)
        number = number * 10 + (name[digits++] - '0');
    if (digits == 0 || name.size() < digits + 2 || name[digits] != '-') return false;
    const char kind = name[digits + 1];
    // A placeholder may carry a tag of digits and small letters, a folder
    // copies wait in a number from 1.
    const std::string_view tag = name.substr(digits + 2);
    const auto is = [kind](TStagingKind k) { return kind == static_cast<char>(k); };
    const std::string_view tagChars = is(TStagingKind::Placeholder) ? "0123456789abcdefghijklmnopqrstuvwxyz"
                                      : is(TStagingKind::Parts)     ? "0123456789"
                                                                    : "";
    // ".tf-412-t3" passes with tag "3"; "t0" and "t03" do not, nor does any tag after 'o' or 's'.
    if (!tag.empty() && (tagChars.empty() || tag.find_first_not_of(tagChars) != std::string_view::npos ||
                         (is(TStagingKind::Parts) && tag.front() == '0')))
        return false;
    if (!is(TStagingKind::Outer) && !is(TStagingKind::Second) && !is(TStagingKind::Placeholder) &&
        !is(TStagingKind::Parts))
        return false;
    if (pid != nullptr) *pid = number;
    return true;
}

std::string StagingPartsName(long pid) { return StagingName(pid, TStagingKind::Parts); }

std::string StagingNestName(long pid, int n) { return StagingPartsName(pid) + std::to_string(n); }
