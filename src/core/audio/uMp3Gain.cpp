/*
 * Moves the global gain fields of an MP3 in place and appends an item that tells how to undo it.
 * LevelMp3 reads the file into a buffer, hands the unsettled bytes to TMp3GainEditor::Edit and
 * writes out as many as that reports done; Edit finds the frame edges and EditFrame rewrites the
 * bits. The editor remembers between calls whether the first frame and a closing tag have passed,
 * so one editor serves one file, fed in order from its start.
 */
#include "core/audio/uMp3Gain.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/audio/uMpegAudio.h"
#include "core/platform/FileSystem.h"

namespace {

// Counts bits from the top of the first byte. Eight bits at 21 are the low three of byte 2
// followed by the high five of byte 3.
int Bits(const unsigned char* data, std::size_t at, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i, ++at) value = (value << 1) | ((data[at / 8] >> (7 - at % 8)) & 1);
    return value;
}

// Changes just the bits asked for; a gain field seldom starts on a byte edge, so its neighbours in
// the same bytes must survive.
void SetBits(unsigned char* data, std::size_t at, int count, int value) {
    for (int i = count - 1; i >= 0; --i, ++at) {
        const auto mask = static_cast<unsigned char>(1u << (7 - at % 8));
        if ((value >> i) & 1) data[at / 8] = static_cast<unsigned char>(data[at / 8] | mask);
        else data[at / 8] = static_cast<unsigned char>(data[at / 8] & ~mask);
    }
}

bool StartsWith(const unsigned char* p, std::size_t size, const char* text) {
    const std::size_t n = std::strlen(text);
    return size >= n && std::memcmp(p, text, n) == 0;
}

// What may follow the last frame: the tags players put at a file's end.
bool IsTag(const unsigned char* p, std::size_t size) {
    // Edit also takes one of these right behind a frame as proof that the frame is real.
    return StartsWith(p, size, "TAG") || StartsWith(p, size, "APETAGEX") || StartsWith(p, size, "LYRICSBEGIN") ||
           StartsWith(p, size, "ID3");
}

}  // namespace

// A gain of 4 dB is 2.67 steps and rounds to 3; with 4.4 dB of headroom 3 steps (4.515 dB) are too
// many, so 2 are left. Negative headroom pushes the result below zero: -2 dB gives -2 steps even
// for a gain of 0.
int Mp3GainSteps(double gainDb, double headroomDb) {
    int steps = static_cast<int>(std::lround(gainDb / kMp3GainStepDb));
    // 1.505 dB a step, not 1.5: the peak is checked with the true step.
    const double step = 20.0 * std::log10(std::pow(2.0, 0.25));
    while (steps * step > headroomDb + 1e-9) --steps;
    return steps;
}

// Takes the bits top first. The start value lets one sum run over separate pieces: EditFrame
// passes the header's result into the call for the side information and so skips the CRC bytes
// between them.
std::uint16_t Mp3Crc(const unsigned char* data, std::size_t bits, std::uint16_t crc) {
    for (std::size_t i = 0; i < bits; ++i) {
        const bool in = ((data[i / 8] >> (7 - i % 8)) & 1) != 0;
        const bool top = (crc & 0x8000) != 0;
        crc = static_cast<std::uint16_t>(crc << 1);
        if (in != top) crc ^= 0x8005;
    }
    return crc;
}

std::string Mp3GainUndoText(int steps) {
    char text[32];
    // The width of four includes the sign: 3 becomes +003 and -12 becomes -012. The value is thus
    // 11 characters for up to three digits, which the fixed tag length counts on.
    std::snprintf(text, sizeof text, "%+04d,%+04d,N", steps, steps);
    return text;
}

// SideInfoBytes includes the two CRC bytes where a frame has them, which is why they are taken off
// again below. False means that nothing was touched.
bool TMp3GainEditor::EditFrame(unsigned char* frame, std::size_t bytes) {
    TMp3Frame f;
    if (!ReadMp3Frame(frame, f) || bytes < 4u + static_cast<std::size_t>(f.SideInfoBytes)) return false;
    // The protection bit is inverted: 0 says that a CRC follows the header.
    const bool crc = (frame[1] & 1) == 0;
    unsigned char* side = frame + 4 + (crc ? 2 : 0);
    if (First) {
        // Cleared before the test, so only one frame is ever looked at as a header frame. Edit
        // also reads this flag to know that audio has begun.
        First = false;
        // The header frame holds no audio of its own.
        // (LAME puts its tag where it would stand without the CRC, too.)
        auto tagAt = [&](std::size_t at) {
            return bytes >= at + 4 && (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0);
        };
        const std::size_t tag = 4 + static_cast<std::size_t>(f.SideInfoBytes);
        if (tagAt(tag) || (crc && tagAt(tag - 2)) || (bytes >= 36 + 4 && std::memcmp(frame + 36, "VBRI", 4) == 0))
            return true;
    }
    const bool mono = f.Channels == 1;
    const int channels = mono ? 1 : 2;
    const int granules = f.Version == 1 ? 2 : 1;
    // The bits ahead of the first granule's fields: 20 for MPEG-1 stereo (9 + 3 + 8), 18 for mono
    // (9 + 5 + 4). The later versions have 10 and 9.
    const std::size_t base = f.Version == 1 ? 9u + (mono ? 5u : 3u) + 4u * static_cast<unsigned>(channels)
                                            : 8u + (mono ? 1u : 2u);
    const std::size_t per = f.Version == 1 ? 59 : 63;
    for (int g = 0; g < granules; ++g)
        for (int c = 0; c < channels; ++c) {
            // The gain follows 21 bits of other fields in its block. In MPEG-1 stereo the second
            // granule's first channel has it at 20 + 2 * 59 + 21 = 159.
            const std::size_t at = base + static_cast<std::size_t>(g * channels + c) * per + 21;
            int gain = Bits(side, at, 8) + Steps;
            if (gain < 0 || gain > 255) {
                // Held at the end of the range, not wrapped: 250 moved by 8 becomes 255. A wrap
                // would turn a loud granule nearly silent, and the N in the undo text says there
                // was none.
                gain = gain < 0 ? 0 : 255;
                ++Clamped;
            }
            SetBits(side, at, 8, gain);
        }
    if (crc) {
        // Over the header's last two bytes and the side information.
        const std::size_t sideBits = (static_cast<std::size_t>(f.SideInfoBytes) - 2) * 8;
        // Has to come after the gains are written, since the sum covers them.
        std::uint16_t sum = Mp3Crc(frame + 2, 16);
        sum = Mp3Crc(side, sideBits, sum);
        frame[4] = static_cast<unsigned char>(sum >> 8);
        frame[5] = static_cast<unsigned char>(sum & 0xFF);
    }
    ++Changed;
    return true;
}

// Returns how many leading bytes are settled; the next call must begin at exactly the first byte
// that was not.
std::size_t TMp3GainEditor::Edit(unsigned char* data, std::size_t size, bool last) {
    std::size_t at = 0;
    while (at < size) {
        if (Tail) return size;
        const std::size_t left = size - at;
        if (left < 4) return last ? size : at;
        TMp3Frame f;
        if (!ReadMp3Frame(data + at, f)) {
            // An ID3v2 tag ahead of the audio is passed over whole.
            if (StartsWith(data + at, left, "ID3")) {
                if (left < 10) return last ? size : at;
                const std::int64_t tag = Id3v2TagSize(data + at, left);
                if (tag > 0) {
                    // A tag is skipped only when it is in the buffer whole, as no half-skipped
                    // state is kept between calls. This is why LevelMp3 lets its buffer grow.
                    if (static_cast<std::size_t>(tag) > left) return last ? size : at;
                    at += static_cast<std::size_t>(tag);
                    continue;
                }
            }
            // Looked for only once a frame has been seen; the same letters in junk ahead of the
            // audio would otherwise end the editing before it began.
            if (!First && IsTag(data + at, left)) {
                Tail = true;
                return size;
            }
            ++at;  // junk between frames stays as it is
            continue;
        }
        const auto bytes = static_cast<std::size_t>(f.Bytes);
        if (bytes > left) {
            if (!last) return at;
            return size;  // a frame cut short at the end stays as it is
        }
        const std::size_t next = at + bytes;
        bool sure = next == size && last;
        if (!sure && next + 4 <= size) {
            TMp3Frame after;
            // Version and sample rate must match, while the bit rate may differ, as it does from
            // frame to frame in a variable rate file.
            sure = (ReadMp3Frame(data + next, after) && after.Version == f.Version && after.SampleRate == f.SampleRate) ||
                   IsTag(data + next, size - next);
        } else if (!sure && next < size && IsTag(data + next, size - next)) {
            // With three bytes left there is no header to read, but TAG or ID3 can already be
            // told.
            sure = true;
        }
        if (!sure && next + 4 > size && !last) return at;  // the next header is not read yet
        if (!sure) {
            // Moves on by one byte, not by the supposed frame's length, because a real frame may
            // start inside it.
            ++at;
            continue;
        }
        EditFrame(data + at, bytes);
        at = next;
    }
    return at;
}

namespace {
void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Header and footer are 32 bytes each and differ in one flag. The size given counts the items and
// the footer but not the header.
std::string ApeHeader(std::uint32_t tagSize, std::uint32_t items, bool header) {
    std::string h = "APETAGEX";
    PutLe32(h, 2000);
    PutLe32(h, tagSize);
    PutLe32(h, items);
    PutLe32(h, header ? 0xA0000000u : 0x80000000u);  // has a header; this is it
    h.append(8, '\0');
    return h;
}
}  // namespace

std::string Mp3GainUndoTag(int steps) {
    const std::string value = Mp3GainUndoText(steps);
    std::string item;
    PutLe32(item, static_cast<std::uint32_t>(value.size()));
    PutLe32(item, 0);  // UTF-8 text
    item += "MP3GAIN_UNDO";
    item += '\0';
    item += value;
    // The item is 8 + 13 + 11 = 32 bytes, so the size field says 64 and the whole tag takes 96.
    const auto size = static_cast<std::uint32_t>(item.size() + 32);
    return ApeHeader(size, 1, true) + item + ApeHeader(size, 1, false);
}

int LevelMp3(int in, int out, int steps, std::int64_t& written) {
    written = 0;
    TMp3GainEditor editor(steps);
    std::vector<unsigned char> buffer(std::size_t{1} << 20);
    std::size_t have = 0;
    bool end = false;
    // `written` is also the place of the next write, so it moves on only after a write has
    // succeeded.
    const auto put = [&](const unsigned char* p, std::size_t n) {
        const int err = platform::WriteAt(out, reinterpret_cast<const char*>(p), n, written);
        if (err == 0) written += static_cast<std::int64_t>(n);
        return err;
    };
    while (!end) {
        // The buffer doubles from 1 MiB up to 64 MiB; if nothing can be settled even then, the
        // call fails with EFBIG.
        if (have == buffer.size()) {
            // Nothing sure yet in a full buffer (a large tag): room for more.
            if (buffer.size() >= (std::size_t{64} << 20)) return EFBIG;
            buffer.resize(buffer.size() * 2);
        }
        std::size_t got = 0;
        if (const int err = platform::ReadFull(in, reinterpret_cast<char*>(buffer.data() + have), buffer.size() - have, got))
            return err;
        // A read that comes up short marks the end. A file that just fills the buffer takes one
        // more round, which reads nothing.
        end = got < buffer.size() - have;
        have += got;
        std::size_t done = editor.Edit(buffer.data(), have, end);
        if (end) done = have;  // what is left at the end stays as it is
        if (const int err = put(buffer.data(), done)) return err;
        // The unsettled rest goes to the front, where Edit takes it up again with new bytes behind
        // it; the two ranges may overlap.
        std::memmove(buffer.data(), buffer.data() + done, have - done);
        have -= done;
    }
    // The undo item goes before an ID3v1 tag, which players look for last.
    char tail[160] = {};
    std::int64_t v1 = 0;
    // The end is read back from the output, so `out` must be open for reading too.
    if (written >= 128 && platform::ReadAt(out, tail, 128, written - 128) == 128 && std::memcmp(tail, "TAG", 3) == 0)
        v1 = 128;
    char footer[32] = {};
    if (written - v1 >= 32 && platform::ReadAt(out, footer, 32, written - v1 - 32) == 32 &&
        std::memcmp(footer, "APETAGEX", 8) == 0)
        return 0;  // its own APE tag: not ours to rewrite
    const std::string tag = Mp3GainUndoTag(steps) + std::string(tail, static_cast<std::size_t>(v1));
    // Steps back over the ID3v1 tag so that the undo tag overwrites it and the saved copy follows.
    // Of 1000000 bytes written, the undo tag starts at 999872 and the file ends at 1000096.
    written -= v1;
    return put(reinterpret_cast<const unsigned char*>(tag.data()), tag.size());
}
