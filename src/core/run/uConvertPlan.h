#pragma once
// Which files a copy that converts tops the room up with, once its plan is
// written: a pure choice from the list's rows, so it is tested by a table.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// A row of the list as the choice sees it.
struct TConvertRow {
    std::string Key;         // who the file is: two rows of one file share it
    bool Checked = false;    // in the plan already
    bool Candidate = false;  // it lands, as something known
    bool WasThere = false;   // the target held its song when it was last written
};

struct TTopUpInput {
    std::vector<TConvertRow> Rows;  // in list order
    // Only an unattended run tops up; a copy of files checked by hand keeps to them.
    bool TopUp = false;
    // The most files the unit sees; -1: no limit.
    std::int64_t MaxFiles = -1;
};

// The rows (by place) that top up the room, in the order they are tried:
// one row per file, none of a file the plan takes, in a random order, the
// songs the target did not hold last time first; no more than the unit
// sees beside the plan's files.
std::vector<std::size_t> ChooseTopUp(const TTopUpInput& input, std::mt19937& rng);
