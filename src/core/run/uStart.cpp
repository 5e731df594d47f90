#include "core/run/uStart.h"

TStart ChooseStart(bool unattended, platform::TDisplay display) {
    using platform::TDisplay;
    if (unattended)
        // Windows only where they are surely seen; a run that cannot be
        // watched gains nothing from them and must not fail on them.
        return display == TDisplay::Answers || display == TDisplay::AsRequested ? TStart::Windows : TStart::Headless;
    // The window tries whatever might work; only a display surely gone, or
    // none at all, is refused.
    return display == TDisplay::None ? TStart::NoDisplay : TStart::Windows;
}
