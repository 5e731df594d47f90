#include "core/settings/uMisc.h"

#include <string>
#include <string_view>

namespace {
bool IsBlank(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

}  // namespace

std::vector<std::string> Split(char delimiter, std::string_view text) {
    std::vector<std::string> list;
    size_t i = 0;
    const size_t n = text.size();
    auto skipBlanks = [&] {
        while (i < n && IsBlank(text[i])) ++i;
    };
    skipBlanks();
    while (i < n) {
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        item.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;  // closing quote
                    break;
                }
                item.push_back(text[i++]);
            }
        } else {
            while (i < n && text[i] != delimiter && !IsBlank(text[i])) item.push_back(text[i++]);
        }
        list.push_back(std::move(item));
        skipBlanks();
        if (i < n && text[i] == delimiter) {
            if (i == n - 1) list.emplace_back();
            ++i;
            skipBlanks();
        }
    }
    return list;
}
