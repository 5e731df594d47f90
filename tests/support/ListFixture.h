#pragma once
// A fresh audio file list wired to its own log and settings, working in a
// temporary folder that is also the current directory for the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogSupport.h"
#include "core/platform/Platform.h"
#include "TestSupport.h"
#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"

namespace testsupport {

class ListTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetCurrentDir(dir.path()); }
    // A file of `size` bytes in the test's folder; returns its path.
    std::string Make(const std::string& name, size_t size = 3) {
        WriteFile(dir / name, std::string(size, 'a'));
        return dir / name;
    }
    // The log lines without their time stamps.
    std::vector<std::string> Messages() const { return MessageTexts(log); }

    TempDir dir;
    CwdGuard cwd;  // after dir: the old directory is back before dir goes
    TLog log;
    TSettings settings{dir / "Trackferry.ini"};
    TAudioFiles list{log, settings};
    // The same for a run that asks nobody: failures are logged, never raised.
    TAudioFiles quiet{TReport(log, true), settings};
};

}  // namespace testsupport
