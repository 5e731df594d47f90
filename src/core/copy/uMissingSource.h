#pragma once
// The line for a source the copy found no file at.
#include <string>

// "Source … did not exists." when nothing is there; when the path cannot be
// looked up at all (longer than the system takes, a folder closed to us),
// the reason, which "did not exists" would hide.
std::string MissingSourceLine(const std::string& source);
