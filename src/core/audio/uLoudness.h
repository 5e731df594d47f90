#pragma once
// How loud a song is, as EBU R128 measures it (libebur128): its integrated
// loudness and its true peak, from every sample of its first audio stream as
// it lands (a source of more than two channels as the stereo a conversion
// mixes it down to).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TLoudness {
    bool Measured = false;
    double IntegratedLufs = 0;  // -70 and below: silence
    double TruePeakDbtp = 0;    // of any channel, after 4x oversampling
    double Seconds = 0;         // of audio measured, for an album's figure
    bool operator==(const TLoudness&) const = default;
};

struct TLoudnessResult {
    TLoudness Loudness;
    std::string Error;  // why it could not be measured; empty when measured
};

// Decodes the file and measures it. `stopRequested`, polled between
// packets, ends the measuring early (an error, "stopped").
TLoudnessResult MeasureLoudness(const std::string& path, const std::function<bool()>& stopRequested = {});

// An album's loudness from its songs' figures: the power mean of their
// integrated loudness, weighted by their length, as if the album were one
// song (gated per song, which for an album of ordinary songs differs from
// gating the whole album by far less than 0.1 LU). Songs not measured, or
// silent, are left out; an album with none is not measured.
TLoudness AlbumLoudness(const std::vector<TLoudness>& songs);

// The gain in dB that brings `loudness` to `targetLufs`, lowered so that the
// true peak stays at or below `peakLimitDbtp`.
double GainToTarget(const TLoudness& loudness, double targetLufs, double peakLimitDbtp);
