#include "core/run/uStop.h"

#include <csignal>

#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/platform/Platform.h"
#include "core/platform/Process.h"

namespace {
// Often enough that a stop is heard at once, seldom enough that a copy
// asking after every block costs nothing.
constexpr auto kLookEvery = std::chrono::milliseconds(10);
}  // namespace

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "a signal";
    }
}

void TStopRequests::Request(int signal) {
    if (Signal != 0) return;
    Signal = signal;
    Log.Add(platform::FormatText(txt::StopRequested, {SignalName(signal)}));
}

bool TStopRequests::Poll() {
    if (Pipe != nullptr && Signal == 0 && std::chrono::steady_clock::now() - LastLook >= kLookEvery) return PollNow();
    return IsRequested();
}

bool TStopRequests::PollNow() {
    if (Pipe != nullptr && Signal == 0) {
        LastLook = std::chrono::steady_clock::now();
        for (const int signal : Pipe->Take()) Request(signal);
    }
    return IsRequested();
}
