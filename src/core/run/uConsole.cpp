#include "core/run/uConsole.h"

#include "core/log/uLog.h"
#include "core/platform/Descriptors.h"

void TStdoutEcho::Line(const std::string& line) {
    if (Broken) return;
    // Valid UTF-8 without control bytes, as every log line is (--check's
    // lines name what a stick holds).
    const std::string bytes = EscapeForLog(line) + '\n';
    if (platform::WriteAll(platform::kStandardOutput, bytes.data(), bytes.size()) != 0) Broken = true;
}

void TStdoutEcho::Hold(const std::string& line) {
    if (Broken) return;
    Held += EscapeForLog(line);
    Held += '\n';
}

void TStdoutEcho::Flush() {
    if (!Broken && !Held.empty() && platform::WriteAll(platform::kStandardOutput, Held.data(), Held.size()) != 0)
        Broken = true;
    Held.clear();
}
