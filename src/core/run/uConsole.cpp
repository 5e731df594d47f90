#include "core/run/uConsole.h"

#include "core/platform/Descriptors.h"

void TStdoutEcho::Line(const std::string& line) {
    if (Broken) return;
    const std::string bytes = line + '\n';
    if (platform::WriteAll(platform::kStandardOutput, bytes.data(), bytes.size()) != 0) Broken = true;
}
