#pragma once
// An MP3 made louder or quieter without decoding it: each granule's global
// gain field moves by whole steps of 1.5 dB (a factor of 2^(1/4) on every
// sample), and every other bit of every frame stays as it was. The frames,
// their count and the file's length stay; a frame protected by a CRC gets
// its CRC anew. The header frame (Xing, Info, VBRI) is left as it is.
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr double kMp3GainStepDb = 1.5;  // 20·log10(2^(1/4)) = 1.505

// The steps for a gain in dB: the nearest whole step, lowered until it
// leaves the true peak at or below the limit (`headroomDb` = limit - peak).
int Mp3GainSteps(double gainDb, double headroomDb);

// Edits a file's bytes as they stream past, in place. Edit() takes the bytes
// read so far beyond what it has already given back, changes the frames it
// is sure of and says how many leading bytes are done (to be written out);
// the rest comes again, with more, in the next call. A frame is sure when
// the next header follows it, or a tag, or the end (`last`): a lone sync
// word inside a tag or junk is never taken for a frame.
class TMp3GainEditor {
public:
    explicit TMp3GainEditor(int steps) : Steps(steps) {}
    std::size_t Edit(unsigned char* data, std::size_t size, bool last);

    std::int64_t FramesChanged() const { return Changed; }
    // Granules whose gain would have passed 0 or 255 and stopped there.
    std::int64_t GranulesClamped() const { return Clamped; }

private:
    bool EditFrame(unsigned char* frame, std::size_t bytes);

    int Steps;
    bool First = true;
    bool Tail = false;  // a tag at the end: nothing more is audio
    std::int64_t Changed = 0;
    std::int64_t Clamped = 0;
};

// CRC-16 of MPEG audio (polynomial 0x8005, start 0xFFFF) over `bits` bits.
std::uint16_t Mp3Crc(const unsigned char* data, std::size_t bits, std::uint16_t crc = 0xFFFF);

// What the established tools write beside such a change so another program
// can undo it: the APE item MP3GAIN_UNDO, "+003,+003,N" (the steps per
// channel, and whether a gain wrapped: never here).
std::string Mp3GainUndoText(int steps);

// The APEv2 tag (header, the one item MP3GAIN_UNDO, footer) that carries
// it; always kMp3GainUndoTagBytes long.
std::string Mp3GainUndoTag(int steps);
inline constexpr std::int64_t kMp3GainUndoTagBytes = 32 + 8 + 13 + 11 + 32;

// Writes the MP3 open as `in` (from its start) into `out` (empty, from its
// start), its global gains moved by `steps`, and the undo tag at its end,
// before an ID3v1 tag; a file that has an APE tag of its own already gets
// no second one. Both stay the caller's. 0 and the bytes written in
// `written`, or the errno of the failure.
int LevelMp3(int in, int out, int steps, std::int64_t& written);
