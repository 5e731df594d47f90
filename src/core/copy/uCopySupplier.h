#pragma once
// Files whose bytes are not their sources' own: what a supplier hands the
// copy run, and what it says for them in the log and the summary.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/platform/FileSystem.h"

// What a file lands as when it does not land as its source's bytes: the
// supplier's own bytes, or nothing at all.
struct TSupplied {
    enum class TKind {
        AsItIs,   // the source, byte for byte, as without a supplier
        Own,      // the bytes of File under Name
        Failed,   // no bytes to be had: one error line with Error
        Dropped,  // left out: not written, counted or logged here
    };
    TKind Kind = TKind::AsItIs;
    std::string Name;    // Own: the file name it lands under, before the target adapts it
    platform::TFd File;  // Own: its bytes, opened for reading from the start
    std::int64_t Size = 0;
    std::string Error;   // Failed: why
};

// Hands the run each file's bytes where they are not the source's own. Asked
// once for each file, in list order, before the file is started; may wait
// (and keep the host's events going) until the file is ready.
class ICopySupplier {
public:
    virtual ~ICopySupplier() = default;
    virtual TSupplied Supply(std::size_t index, const std::string& source) = 0;
    // The file name `source` will land under, before the target adapts it;
    // asked before the run starts, so a song already on the target is
    // looked for where it is.
    virtual std::string LandedName(std::size_t index, const std::string& source) const;
    // The exact size it will land at, asked with LandedName; -1: not known yet.
    virtual std::int64_t LandedSize(std::size_t /*index*/, const std::string& /*source*/) const { return -1; }
    // How to tell, while a file is waited for, that the target went away:
    // given by the run before the first Supply.
    virtual void SetTargetCheck(std::function<bool()> /*gone*/) {}
    // The target went away while a file was waited for: the run stops.
    virtual bool TargetLost() const { return false; }

    // A file it supplied (Own) got its name, `destination`: the supplier
    // logs its own lines for it, with the batch's, and returns true; false
    // leaves the run's plain line.
    virtual bool Landed(std::size_t /*index*/, const std::string& /*destination*/) { return false; }
    // The error line of a file it supplied that did not land; empty: the
    // run's plain line.
    virtual std::string FailedLine(std::size_t /*index*/, const std::string& /*source*/,
                                   const std::string& /*why*/) const {
        return {};
    }
    // What the run's summary line ends with.
    virtual std::string SummaryTail() const { return {}; }
};
