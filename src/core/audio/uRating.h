#pragma once
// A song's rating as the players that rate songs store it in the file, in
// one to five stars. How each is read:
// - ID3v2 POPM (any e-mail field), 0-255: 1-31 one star, 32-95 two, 96-159
//   three, 160-223 four, 224-255 five (the steps 1, 64, 128, 196, 255 that
//   the players write fall in the middle of each); 0 is no rating.
// - TXXX:FMPS_Rating and Vorbis/FLAC FMPS_RATING, 0-1: a fifth a star, to the
//   nearest (0 and 0.1 are one star).
// - Vorbis/FLAC RATING: as written, 1-5 as stars, 6-100 as a percentage
//   (20 a star, to the nearest); 0 is no rating.
// - MP4 rate, 0-100: 20 a star, to the nearest; 0 is no rating.
// The first of these the file has counts; a file with none is unrated.
#include <string>

inline constexpr int kUnrated = 0;
// What an unrated song counts as where a fill weighs ratings.
inline constexpr int kUnratedStars = 3;

int StarsFromPopm(int value);
int StarsFromFraction(double value);
int StarsFromPercent(double value);
// RATING as text: stars or a percentage; kUnrated when it is neither.
int StarsFromText(const std::string& text);

// The stars of the file at `path`, or kUnrated.
int ReadRating(const std::string& path);
