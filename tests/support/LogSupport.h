#pragma once
// A log's lines as the tests compare them: without their time stamps.
#include <string>
#include <vector>

#include "core/log/uLog.h"

namespace testsupport {

// " - text" or " - Error: text".
inline std::vector<std::string> Messages(const TLog& log) {
    std::vector<std::string> out;
    for (const auto& line : log.GetLines()) out.push_back(line.substr(line.find(" - ")));
    return out;
}

// "text" or "Error: text".
inline std::vector<std::string> MessageTexts(const TLog& log) {
    std::vector<std::string> out;
    for (const auto& line : log.GetLines()) out.push_back(line.substr(line.find(" - ") + 3));
    return out;
}

}  // namespace testsupport
