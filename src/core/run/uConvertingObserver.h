#pragma once
// What the host of a copy hears besides the copy's own progress when the
// profile converts: how many conversions are ready, and the songs
// converting now.
#include <vector>

#include "core/audio/uConverter.h"
#include "core/copy/uCopyObserver.h"

class IConvertingObserver : public ICopyObserver {
public:
    // `converted` of the `toConvert` files that land converted are ready.
    // Never called by a copy that converts nothing.
    virtual void ConversionsChanged(int /*converted*/, int /*toConvert*/) {}
    // The songs converting now, with how far each is; told a few times a
    // second while any converts, and once empty.
    virtual void ConvertingNow(const std::vector<TConvertingSong>& /*songs*/) {}
};
