#pragma once
#include <string>
#include <string_view>
#include <vector>

// Splits delimited text into items: blanks and control characters separate
// items like the delimiter does, double quotes group. The list is replaced.
void Split(char delimiter, std::string_view text, std::vector<std::string>* list);
