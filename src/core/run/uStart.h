#pragma once
// How the program starts, decided before any toolkit is loaded: a run with a
// source and a target needs no window, and without a display it never makes
// one; the window itself cannot do without one.
#include "core/platform/Display.h"

enum class TStart {
    Windows,    // the windows, hosting whatever the command line asks
    Headless,   // the unattended run on standard output, no window at all
    NoDisplay,  // the window is wanted and no display answers: say so
};

// `unattended`: a source and a target were given.
TStart ChooseStart(bool unattended, platform::TDisplay display);
