#pragma once
// The texts the windows show: captions, menus, labels, questions. Patterns
// hold %s / %d markers that FormatText fills in order.
#include "core/log/uLogTexts.h"

namespace txt {

inline constexpr const char* AppTitle = "Trackferry";
inline constexpr const char* CopyCaption = "Copying files...";
inline constexpr const char* CopyFileLabel = "Filename: %s";
inline constexpr const char* CopyProgressLabel = "Progress: %d/%d";
// The copy window's texts before its first file.
inline constexpr const char* CopyFileCaption = "File: ";
inline constexpr const char* CopyProgressCaption = "Progress:";
inline constexpr const char* CopyAbort = "Abort";
inline constexpr const char* NoDisplay =
    "trackferry: the window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set; "
    "started with SOURCE and TARGET it runs without one.";
inline constexpr const char* NoDisplayAnswers =
    "trackferry: the window needs a display, and the one named (%s) does not answer; "
    "started with SOURCE and TARGET it runs without one.";
inline constexpr const char* RefreshQuestion = "Remove the %d files Trackferry copied here last time and fill the target anew?";
inline constexpr const char* RefreshQuestionOne = "Remove the %d file Trackferry copied here last time and fill the target anew?";
inline constexpr const char* MenuRefreshTarget = "&Refresh Target...";
inline constexpr const char* OverwriteQuestion = "File already exists, overwrite %s?";
inline constexpr const char* ConfirmCaption = "Confirm";
inline constexpr const char* OpenDirectoryPrompt = "Open directory";
inline constexpr const char* SelectTargetPrompt = "Select the target location";
inline constexpr const char* StatusLoaded = "Files Loaded: %d";
inline constexpr const char* StatusChecked = "Files Checked: %d";
inline constexpr const char* StatusSize = "Filesize: %s kb";
inline constexpr const char* StatusAvailable = "Available: %s kb";
// While a profile that converts has files read: done of all.
inline constexpr const char* StatusReading = "Reading files: %d/%d";
// The status bar's button while a load of the window's own runs.
inline constexpr const char* StopLoadButton = "Stop Loading";
inline constexpr const char* StopLoadHint = "Stop the load (Esc); the files found so far stay in the list.";
// A row's right-hand part with a profile that converts: what lands, and
// its size in MB (an estimate until the conversion is in the cache).
inline constexpr const char* RowConverted = "→ %s, ≈ %s MB";
// A playlist entry with no file behind it.
inline constexpr const char* RowNotFound = "not found";
// A playlist entry or a folder's name with no regular file behind it (a FIFO).
inline constexpr const char* RowNotAFile = "not a regular file";
// A row copied as it is: its size.
inline constexpr const char* RowAsItIs = "%s MB";
inline constexpr const char* RowConvertedExact = "→ %s, %s MB";
inline constexpr const char* RowNotAudio = "cannot be read as audio";
inline constexpr const char* RowOnTarget = "on the target";
inline constexpr const char* RowLevelled = "→ %s";  // a file that lands as it is, its gain changed
// Why the last fill left a row out.
inline constexpr const char* RowLeftOutNoRoom = "left out: did not fit";
inline constexpr const char* RowLeftOutPastLimit = "left out: the unit sees no more files";
inline constexpr const char* RowLeftOutTooLarge = "left out: too large for the file system";
inline constexpr const char* RowLeftOutSameFile = "left out: the same file as a row taken";
inline constexpr const char* RowLeftOutNotFound = "left out: not found";
inline constexpr const char* RowLeftOutConvertFailed = "left out: could not be converted";
// The copy window with a profile that converts: songs converted of those to convert.
inline constexpr const char* CopyConvertedLabel = "Converted: %d/%d";
// The copy window: the time left once it can be told, and the songs converting now.
inline constexpr const char* CopyTimeLeftLabel = "Time left: %s";
inline constexpr const char* CopyConvertingMore = "and %d more converting";
inline constexpr const char* OpenFilter =
    "*.m3u; *.m3u8; *.pls; *.wpl (Supported Playlists)|*.m3u;*.m3u8;*.pls;*.wpl|*.m3u (Winamp Playlist)|*.m3u|"
    "*.m3u8 (UTF-8 Playlist)|*.m3u8|*.pls (Winamp Playlist)|*.pls|*.wpl (Windows Media Playlist)|*.wpl|*.* (All)|*.*";
inline constexpr const char* SaveFilter = "*.m3u (Winamp Playlist)|*.m3u";
inline constexpr const char* SaveDefaultName = "playlist.m3u";
inline constexpr const char* CaptionLocation = " - ";
inline constexpr const char* CaptionTarget = " to ";

// Main window menus ("&" marks the access key)
inline constexpr const char* MenuFile = "&File";
// The access keys from here to MenuExit, together with the R of MenuRefreshTarget, are all
// different: P, D, S, L, T, C, X. In a Qt menu a letter used twice only moves the highlight
// between its entries instead of triggering one.
inline constexpr const char* MenuOpenPlaylist = "Open &Playlist...";
inline constexpr const char* MenuOpenDirectory = "Open &Directory...";
inline constexpr const char* MenuSavePlaylist = "&Save Playlist...";
inline constexpr const char* MenuClosePlaylist = "C&lose Playlist";
inline constexpr const char* MenuSelectTarget = "Select &Target...";
inline constexpr const char* MenuCopyCheckedFiles = "&Copy Checked Files...";
inline constexpr const char* MenuExit = "E&xit";
inline constexpr const char* MenuEdit = "&Edit";
inline constexpr const char* MenuSelectAll = "&Select All";
inline constexpr const char* MenuSelectNone = "S&elect None";
inline constexpr const char* MenuInvertSelection = "&Invert Selection";
inline constexpr const char* MenuCheckAll = "&Check All";
inline constexpr const char* MenuCheckSelected = "C&heck Selected";
inline constexpr const char* MenuCheckNone = "Chec&k None";
// Has no access key: each letter of "Check Found" is already taken by another entry between
// MenuSelectAll and MenuSortOnFilesize.
inline constexpr const char* MenuCheckFound = "Check Found";
inline constexpr const char* MenuUncheckSelected = "&Uncheck Selected";
inline constexpr const char* MenuInvertChecked = "I&nvert Checked";
inline constexpr const char* MenuCheckMaximal = "Check &Maximal";
inline constexpr const char* MenuCheckMinimal = "Check Minim&al";
inline constexpr const char* MenuCheckRandom = "Check &Random";
inline constexpr const char* MenuDeleteSelected = "&Delete Selected";
inline constexpr const char* MenuSortOnFilename = "S&ort On Filename";
inline constexpr const char* MenuSortOnFilepath = "Sor&t On Filepath";
inline constexpr const char* MenuSortOnFilesize = "Sort On &Filesize";
inline constexpr const char* MenuWindow = "&Window";
inline constexpr const char* MenuSettings = "&Settings...";
inline constexpr const char* MenuViewLog = "&View Log...";
inline constexpr const char* MenuAbout = "&About...";

// Secondary windows
inline constexpr const char* LogCaption = "Log";
inline constexpr const char* SettingsCaption = "Settings";
inline constexpr const char* SaveChanges = "Save changes?";
inline constexpr const char* AboutCaption = "About";
inline constexpr const char* LogClose = "Close";
inline constexpr const char* FilterFilesLabel = "Filter Files:";
inline constexpr const char* WritePlaylistLabel = "Write a playlist on the target";
inline constexpr const char* TargetPlaysLabel = "Target plays:";
inline constexpr const char* PlayOrderLabel = "Play order:";
inline constexpr const char* PlayOrderOfProfile = "As the profile says";
inline constexpr const char* PlayOrderSource = "In the sources' order";
inline constexpr const char* PlayOrderList = "As listed";
inline constexpr const char* PlayOrderShuffled = "Shuffled once";
inline constexpr const char* PlayOrderAlbumTrack = "By album and track";
inline constexpr const char* LevelLabel = "Even loudness:";
inline constexpr const char* LevelOfProfile = "As the profile says";
inline constexpr const char* LevelOff = "Off: as mastered";
inline constexpr const char* LevelTrack = "Each song alike";
inline constexpr const char* LevelAlbum = "Each album alike";
inline constexpr const char* LevelAuto = "Albums alike when in order";
inline constexpr const char* ChooseLabel = "Choose:";
inline constexpr const char* ChooseOfProfile = "As the profile says";
inline constexpr const char* ChooseRandom = "At random";
inline constexpr const char* ChooseFavourites = "Favourites more often";
inline constexpr const char* ChooseAlbums = "Whole albums";
inline constexpr const char* SettingsDefault = "Default";
inline constexpr const char* SettingsSave = "Save";
inline constexpr const char* SettingsClose = "Close";
inline constexpr const char* AboutProgramLine = "%s %s - %s";  // product, version, credit
inline constexpr const char* AboutCredit = "© 2026 the Trackferry team";
inline constexpr const char* AboutVisit1 = "Visit";
inline constexpr const char* AboutUrl = "https://trackferry.example.org/";
inline constexpr const char* AboutVisit2 = "to contact.";
inline constexpr const char* AboutDonate = "If you like this program, donate by clicking on the Donate button";
inline constexpr const char* AboutDonateUrl = "https://donate.example.org/trackferry";
inline constexpr const char* AboutOk = "OK";

}  // namespace txt
