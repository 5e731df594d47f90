#pragma once
// The program's core objects, made once at start, in the order they need
// one another, by the program body (or a test standing in for it). Each one
// is given the log and whether the run asks anybody when it is made, and
// keeps both: nothing hands them over later.
#include <exception>

#include "core/copy/uTarget.h"
#include "core/log/uLog.h"
#include "core/model/uAudioFiles.h"
#include "core/run/uStop.h"
#include "core/settings/uSettings.h"

class TCoreObjects {
public:
    // Reads Trackferry.ini (or makes it). `unattended`: the run asks nobody;
    // its log is written to log.txt as it grows, so a killed run leaves it.
    explicit TCoreObjects(bool unattended);
    TCoreObjects(const TCoreObjects&) = delete;
    TCoreObjects& operator=(const TCoreObjects&) = delete;

    const bool Unattended;
    TLog Log;
    // Why Trackferry.ini could not be made; the default filter is then used
    // from memory. Shown (or logged) once the program has started.
    std::exception_ptr SettingsError;
    TSettings Settings;
    TTarget Target;
    TAudioFiles AudioFiles;
    TStopRequests Stop;

    TReport Report() { return TReport(Log, Unattended); }
};
