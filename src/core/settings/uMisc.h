#pragma once
#include <string>
#include <string_view>
#include <vector>

// Splits delimited text into items: blanks and control characters separate
// items like the delimiter does, double quotes group.
std::vector<std::string> Split(char delimiter, std::string_view text);
