#pragma once
// Paths as text: separators, file name and folder parts, extensions. No call
// reaches the system; paths are kept as the bytes they are.
#include <string>
#include <string_view>

namespace platform {

constexpr char kSeparator = '/';

// A path "with a drive" is one that is taken unchanged: absolute.
bool HasDrive(std::string_view path);

// Text after the last separator.
std::string FileNamePart(std::string_view path);

// Up to the last separator, without it; the root stays "/". Empty when the
// path holds no separator.
std::string FolderPart(std::string_view path);

// The extension as the filters see it: from the last '.', provided no
// separator stands after it; ASCII letters lower-cased. Empty otherwise.
std::string LowerExtension(std::string_view path);

// Ends in exactly one separator added when missing.
std::string WithTrailingSeparator(const std::string& path);

// Makes a relative path absolute against `base` without normalising.
std::string ResolveAgainst(const std::string& base, const std::string& path);

}  // namespace platform
