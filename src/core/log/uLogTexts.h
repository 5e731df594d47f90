#pragma once
// The texts of the log and of the errors the program reports. Patterns hold
// %s / %d markers that FormatText fills in order; the filled-in values are
// never read as patterns.
#include "core/uVersion.h"

namespace txt {

inline constexpr const char* IniFileName = "Trackferry.ini";
inline constexpr const char* IniSection = "Trackferry";
inline constexpr const char* IniKeyFilter = "Filter_Files";
inline constexpr const char* DefaultFilter = ".mp3;.wma;.wav;.ogg";
// What a profile that converts reads: every extension of a format FFmpeg
// decodes well. In force with such a profile unless the user set a filter.
inline constexpr const char* ConvertibleFilter =
    ".aac;.ac3;.aif;.aifc;.aiff;.ape;.caf;.dsf;.flac;.m4a;.m4b;.mka;.mp2;.mp3;.mp4;.mpc;.oga;.ogg;.opus;.tak;.tta;"
    ".w64;.wav;.wma;.wv";
inline constexpr const char* IniKeyWritePlaylist = "Write_Playlist";  // 0 or 1; missing: 0
inline constexpr const char* IniKeyProfile = "Profile";  // the target profile's name or file; missing: copy
inline constexpr const char* IniKeyPlayOrder = "Play_Order";  // source, list, shuffled or album-track; missing: the profile's
inline constexpr const char* IniKeyLevel = "Level";  // off, track, album or auto; missing: the profile's
inline constexpr const char* IniKeyFillChoice = "Fill_Choice";  // random, favourites or albums; missing: the profile's
// Must stay one of the built-in names that ProfileNotFound lists: copy, car and phone.
inline constexpr const char* DefaultProfile = "copy";
// Whole GiB the conversion cache may hold; missing: 10.
inline constexpr const char* IniKeyCacheCap = "Conversion_Cache_GiB";
// SaveToFile appends this directly to platform::DataDir(), so it is a bare name. The number for a
// second run goes before the last dot: log.txt becomes log.1.txt.
inline constexpr const char* LogFileName = "log.txt";

// Log
inline constexpr const char* InfoSeparator = " - ";
// Append adds no spaces of its own, so those around the text belong here. TLog counts errors
// separately, not by searching lines for this text.
inline constexpr const char* ErrorSeparator = " - Error: ";

// An error of no known kind that left a step.
inline constexpr const char* UnknownError = "Unknown error";

// Start-up and shutdown
inline constexpr const char* Started = "Trackferry started.";
inline constexpr const char* StartedUnattended = "Trackferry started in unattended mode.";
inline constexpr const char* Stopped = "Trackferry stopped.";
inline constexpr const char* TooManyArguments = "Too many command line parameters / arguments.";

// Model
inline constexpr const char* FileDoesNotExist = "File does not exists %s.";
// Something is there under the name, but no file to read (a FIFO, a folder, a device).
inline constexpr const char* FileNotAFile = "File %s cannot be read: %s.";
inline constexpr const char* IndexOutOfBounds = "Index out of bounds.";
inline constexpr const char* MultipleLocations = "Multiple locations";
inline constexpr const char* LookingFor = "Looking for%s files.";
inline constexpr const char* PlaylistLoaded = "Playlist %s loaded.";
inline constexpr const char* PlaylistDoesNotExist = "Playlist does not exists.";
inline constexpr const char* PlaylistFormatNotSupported = "Playlist format not supported.";
inline constexpr const char* PlaylistSaved = "Playlist %s saved.";
inline constexpr const char* PathNotWritableToPlaylist = "File %s left out of the playlist: its path holds a line break.";
inline constexpr const char* DirectoryLoaded = "Directory %s loaded.";
inline constexpr const char* DirectoryDoesNotExist = "Directory does not exists.";
inline constexpr const char* DirectoryUnreadable = "Directory %s cannot be read (%s).";
inline constexpr const char* LineTooLong = "Playlist line %d is longer than any path (%s bytes) and was passed over.";
inline constexpr const char* PassedOver = "%d %s file(s) passed over: %s is not among the accepted extensions.";
inline constexpr const char* LoadAborted = "Loading was aborted, %d file(s) were loaded.";
inline constexpr const char* AllChecked = "All file(s) (=%s kb) checked.";
inline constexpr const char* AllUnchecked = "All file(s) (=%s kb) unchecked.";
inline constexpr const char* AllFoundChecked = "All found file(s) (=%s kb) checked.";
inline constexpr const char* MaximalChecked = "Maximal number of files (=%s kb) checked to fill target.";
inline constexpr const char* MinimalChecked = "Minimal number of files (=%s kb) checked to fill target.";
inline constexpr const char* RandomChecked = "Random number of files (=%s kb) checked to fill target.";
inline constexpr const char* FavouritesChecked = "Favourite files (=%s kb) checked to fill target.";
inline constexpr const char* AlbumsChecked = "Whole albums (=%s kb) checked to fill target.";
inline constexpr const char* ChoosingFavourites = "Choosing favourites: %d songs rated, %d unrated taken as three stars.";
inline constexpr const char* ChoosingAlbums = "Choosing whole albums: %d albums, %d songs rated, %d unrated taken as three stars.";
inline constexpr const char* NoWholeAlbumFits = "No whole album left fits the %s kb left: the fill stops at %d album(s).";
inline constexpr const char* RefreshNewSongs = "%d of the %d songs this refresh chose are new to the target.";
inline constexpr const char* HistoryUnreadable = "The target's history %s cannot be read (%s): every song counts as never on it.";
inline constexpr const char* HistoryNotWritten = "The target's history %s could not be written: %s";
inline constexpr const char* SortedOnName = "Files sorted on name.";
inline constexpr const char* SortedOnPath = "Files sorted on path.";
inline constexpr const char* SortedOnSize = "Files sorted on size.";

// Settings
inline constexpr const char* UnableToWrite = "Unable to write to %s";
inline constexpr const char* SettingsUnreadable = "Settings %s cannot be read (%s); the default filter is used.";
// A value typed into the ini that the key does not take.
inline constexpr const char* SettingsValueNotTaken = "Settings %s: %s=%s is not one of %s; the profile's is used.";
inline constexpr const char* SettingsCacheCapNotNumber = "Settings %s: %s=%s is not a whole number of GiB; %s is used.";
// A file written anew beside the old one and renamed over it.
inline constexpr const char* ModeNotKept = "Permissions of %s could not be kept (%s).";
inline constexpr const char* FilterAcceptsNothing =
    "This filter accepts no file. Write each extension with its dot, separated by semicolons: .mp3;.flac";

// Target and copy
inline constexpr const char* TargetDoesNotExist = "Target location does not exists.";
inline constexpr const char* TargetSelected = "Target location %s selected, available filesize: %s kb.";
inline constexpr const char* TargetOrFilesNotSet = "Target or audiofiles not set.";
inline constexpr const char* CopiedTo = "Copied to %s.";
inline constexpr const char* AlreadyAtTarget = "File not copied, %s already located at target.";
inline constexpr const char* SourceDidNotExist = "Source %s did not exists.";
// A row whose file an earlier row of the copy is: the file lands once.
inline constexpr const char* SameFileLeftOut = "File %s left out: it is the same file as %s.";
inline constexpr const char* CopyingError = "Copying %s: %s.";
inline constexpr const char* SourceChanged = "File changed while copying";
inline constexpr const char* NoRoomInFolders = "No room left in the folders the profile allows";
inline constexpr const char* StatusUnitFiles = "Files: %d of %d";
inline constexpr const char* StatusUnitFolders = "Folders: %d of %d";
inline constexpr const char* UnitSeesFiles = "the unit sees at most %d files";
inline constexpr const char* UnitSeesFolders = "the unit sees at most %d folders";
inline constexpr const char* TooLargeForTarget = "File too large for the target's file system (%s holds at most 4 GiB - 1 byte per file)";
inline constexpr const char* TargetLost = "Target location %s is no longer available, copying stopped.";
inline constexpr const char* TargetRemounted = "Target location %s is another file system now: taken as the target.";
inline constexpr const char* TargetNotFlushed = "Target location %s could not be written out to the device: %s.";
inline constexpr const char* CopyFinished =
    "Finished copying %d file(s). %d File(s) already located at the target and %d could not be found.";
inline constexpr const char* CopyAborted =
    "Copying was aborted, %d file(s) were copied. %d File(s) already located at the target and %d could not be found.";
// A copy the stick stopped, not the user.
inline constexpr const char* CopyStoppedTargetLost =
    "Copying stopped: the target location is no longer available. %d file(s) were copied, %d File(s) already "
    "located at the target and %d could not be found.";
inline constexpr const char* CopyStoppedTargetRefused =
    "Copying stopped: the target location refuses writes. %d file(s) were copied, %d File(s) already located at "
    "the target and %d could not be found.";
// Songs converted that did not land: they wait in the cache.
inline constexpr const char* ConversionsKept = "%d more song(s) converted and kept in the cache for the next copy.";
inline constexpr const char* TargetRefusesWrites = "Cannot write %s to the target location: %s. Copying stopped.";
inline constexpr const char* OrderNotKept = "Directory order of %s could not be kept: %s.";
inline constexpr const char* TempNameLeft = "Temporary file %s could not be removed (%s).";
inline constexpr const char* RepackStranded = "%s could not be put back in place (%s); it is in %s.";
// Added to the finished or aborted line when files failed.
inline constexpr const char* CopyFailedCount = " %d file(s) could not be copied.";
// A file converted on its way: what it landed as and what it became.
inline constexpr const char* ConvertedTo = "Converted to %s (%s).";
inline constexpr const char* ConvertingError = "Converting %s: %s.";
// Added to the finished or aborted line when the profile converts.
inline constexpr const char* RefreshRemovedCount = " The refresh removed %d file(s) copied here last time, %d stayed.";
inline constexpr const char* RefreshKeptLocated = "%d file(s) the refresh kept already located at the target.";
inline constexpr const char* CopyConvertedCount = " %d file(s) converted, %d taken from the cache.";
inline constexpr const char* CopyLevelledCount = " %d file(s) levelled.";
// The caches: one that cannot be used is said once and the run goes on
// without it; an entry that does not match its check is never used.
inline constexpr const char* CacheUnusable = "Conversion cache %s cannot be used (%s); the run goes on without it.";
inline constexpr const char* CacheNotKept =
    "Conversion cache %s could not keep a conversion (%s); the run goes on without it.";
inline constexpr const char* CacheEntryRemoved =
    "Cached conversion of %s did not match its check (%s): it was removed and is converted anew.";
inline constexpr const char* CacheEntryNoHeader = "its header is missing or damaged";
inline constexpr const char* CacheEntryLength = "it holds %s bytes where its header says %s";
inline constexpr const char* CacheEntryHash = "its bytes differ from what was stored";
// A file to convert that a fill passes over because its estimate alone is
// more than the fill can take; the second when the estimate comes from a
// length the file cannot hold.
inline constexpr const char* PassedOverTooLarge =
    "File %s passed over: its conversion is estimated at %s kb, more than the %s kb the target has room for.";
inline constexpr const char* PassedOverBadLength =
    "File %s passed over: its header claims %s of audio in %s kb, so its conversion is estimated at %s kb, more "
    "than the %s kb the target has room for.";
inline constexpr const char* ProbeCacheUnreadable = "Probe cache %s cannot be read (%s); it is started anew.";
inline constexpr const char* ProbeCacheDamaged = "Probe cache %s is damaged; it is started anew.";
inline constexpr const char* ProbeCacheNotSaved =
    "Probe cache %s could not be written (%s); the files are read again next time.";
// A planned file the copy leaves out because the conversions before it took
// more room than estimated.
inline constexpr const char* LeftOutNoRoom = "File %s left out: the converted files took more room than estimated.";
// A file a fill did not take, and why; past so many of a reason, one line counts them.
inline constexpr const char* LeftOutTooLarge = "File %s left out: it is too large for the target's file system.";
inline constexpr const char* LeftOutSameFile = "File %s left out: it is the same file as %s, already taken.";
inline constexpr const char* LeftOutDidNotFit = "File %s left out: it did not fit on the target.";
inline constexpr const char* LeftOutTooLargeCount = "%d file(s) left out: they are too large for the target's file system.";
inline constexpr const char* LeftOutSameFileCount = "%d file(s) left out: each is the same file as one already taken.";
inline constexpr const char* LeftOutDidNotFitCount = "%d file(s) left out: they did not fit on the target.";
// The summary of what a fill left out: "Left out: " and the parts that are not 0, joined by ", ".
inline constexpr const char* LeftOutPastLimit = "File %s left out: the unit sees at most %d files.";
inline constexpr const char* LeftOutPastLimitCount = "%d file(s) left out: the unit sees at most %d files.";
inline constexpr const char* LeftOutPartPastLimit = "%d past the unit's file limit";
inline constexpr const char* LeftOutSummary = "Left out: %s.";
inline constexpr const char* LeftOutPartDidNotFit = "%d did not fit";
inline constexpr const char* LeftOutPartNotAudio = "%d cannot be read as audio";
inline constexpr const char* LeftOutPartConvertFailed = "%d could not be converted";
// The summary box: the songs whose conversion failed, by name.
inline constexpr const char* ConvertFailedList = "Could not be converted:";
inline constexpr const char* ConvertFailedMore = "and %d more";
inline constexpr const char* LeftOutPartTooLarge = "%d too large for the file system";
inline constexpr const char* LeftOutPartSameFile = "%d the same file as one taken";
// The dry run of a profile that converts: the file, what it would become, its estimated size.
inline constexpr const char* DryRunConvert = "Would convert %s to %s, about %s kb.";

// The unattended run
inline constexpr const char* TargetInUse = "Target location is in use by another run.";
inline constexpr const char* TargetNotLocked =
    "Target location could not be locked (%s), the run goes on without the lock.";
inline constexpr const char* LogFileInUse = "%s is in use by another run; this run's log is %s.";
inline constexpr const char* LiveLogNotStarted = "Log %s cannot be written as the run goes (%s); it is saved when the run ends.";
inline constexpr const char* LiveLogStopped = "Log %s could not be written further (%s); it is saved when the run ends.";
inline constexpr const char* LeftoversRemoved = "Removed %d temporary file(s) left by an earlier run.";
inline constexpr const char* RecordProfileRefused =
    "The target's record names profile %s, which is neither a built-in profile nor a profile's name in %s; "
    "nothing was done. Give the profile with --profile.";
inline constexpr const char* StagingRestored = "Put back %s entries an interrupted re-ordering had set aside in %s.";
inline constexpr const char* StopRequested = "Stop requested by %s.";
inline constexpr const char* DryRunFile = "Would copy %s.";
inline constexpr const char* DryRunLevelled = "Would copy %s, levelled %s.";
inline constexpr const char* DryRunTotal = "Dry run: %d file(s) (=%s kb) would be copied, nothing was copied.";

// The target's record (Trackferry.m3u) and the removal of what it names
inline constexpr const char* RecordDamaged = "Record %s is damaged (%s); nothing is removed.";
inline constexpr const char* RefreshRecordDamaged =
    "Record %s is damaged (%s) and does not say which profile filled the target; nothing was done. "
    "Give the profile with --profile.";
inline constexpr const char* RefreshRecordUnreadable =
    "Record %s cannot be read (%s), so it does not say which profile filled the target; nothing was done. "
    "Give the profile with --profile.";
inline constexpr const char* RecordUnreadable = "Record %s cannot be read (%s); nothing is removed.";
inline constexpr const char* RecordNotWritten = "Record %s could not be written: %s.";
inline constexpr const char* RecordNotCounted = "Record %s cannot be read (%s); the room it takes is counted without its entries.";
inline constexpr const char* RecordWritten = "Record %s written with %d file(s).";
inline constexpr const char* RecordLeftOutLineBreak = "File %s left out of the record: its name holds a line break.";
inline constexpr const char* RecordLeftOutNotThere =
    "File %s left out of the record: it is no file directly in the target folder.";
// The playlists the unit reads, beside the record
inline constexpr const char* PlaylistsWritten = "Playlists for the unit in %s: %s written, %s removed.";
inline constexpr const char* PlaylistNotWritten = "Playlist %s could not be written: %s.";
inline constexpr const char* PlaylistNameTaken =
    "Playlist %s not written: a file of that name is there, not written by the program.";
inline constexpr const char* RemovedCopiedLastTime = "Removed %s, copied here last time.";
inline constexpr const char* WouldRemoveCopiedLastTime = "Would remove %s, copied here last time.";
inline constexpr const char* KeptChanged = "Kept %s: it changed since it was copied.";
inline constexpr const char* KeptNotAFile = "Kept %s: it is no longer a plain file.";
inline constexpr const char* KeptNotInFolder = "Kept %s: the record names no file directly in the target folder.";
inline constexpr const char* GoneSinceCopied = "%s, copied here last time, is no longer there.";
inline constexpr const char* RemovingError = "Removing %s: %s.";
inline constexpr const char* RemovedSummary = "Removed %d file(s) copied here last time, %s kb freed; %d kept.";
inline constexpr const char* WouldRemoveSummary = "Would remove %d file(s) copied here last time, freeing %s kb.";
inline constexpr const char* RefreshNoRecord =
    "Record %s is missing: a refresh needs the record a copy writes (with a target profile, or with \"Write a "
    "playlist on the target\" on). The checks are left as they were.";
inline constexpr const char* RefreshNoRecordFills = "Record %s is missing: nothing is removed, the fill takes the room there is.";
inline constexpr const char* RefreshLeftAsItWas =
    "Nothing to put in place of the files copied here last time: the target is left as it was.";

// Converting a file (the reasons a conversion gives for the caller's line)
inline constexpr const char* ConvertCannotOpen = "Not readable as audio (%s)";
inline constexpr const char* ConvertNoAudio = "No audio stream";
inline constexpr const char* ConvertNoDecoder = "No decoder for %s";
inline constexpr const char* ConvertCannotRead = "Reading failed (%s)";
inline constexpr const char* ConvertCannotDecode = "Decoding failed (%s)";
inline constexpr const char* ConvertCannotResample = "Resampling failed (%s)";
inline constexpr const char* ConvertNoEncoder = "Encoder %s is not available";
inline constexpr const char* ConvertCannotEncode = "Encoding failed (%s)";
inline constexpr const char* ConvertNoSamples = "No audio samples decoded";
inline constexpr const char* ConvertTagsFailed = "Tags could not be written";
inline constexpr const char* ConvertOutOfMemory = "Not enough memory to convert it";
inline constexpr const char* ConvertCannotWrite = "Writing the converted file failed (%s)";
// A cover picture a converted song goes without, and why.
inline constexpr const char* CoverPassedOver = "Cover picture of %s passed over: %s.";
inline constexpr const char* CoverNotAPicture = "not a picture in a format this program reads";
inline constexpr const char* CoverTooManyPixels = "%d x %d pixels, more than the %d million a cover may have";
inline constexpr const char* CoverUndecodable = "it could not be decoded";
inline constexpr const char* CoverNoMemory = "there was not enough memory to decode it";
inline constexpr const char* CoverFileUnreadable = "%s: %s";

// Target profiles. A bad profile file is one line naming the file, the line
// and the key; the run does not start.
inline constexpr const char* ProfileNotFound =
    "Profile %s not found: the built-in profiles are copy, car, car-basic and phone, your own go in %s.";
inline constexpr const char* ProfileUnreadable = "Profile %s cannot be read: %s.";
inline constexpr const char* ProfileUnknownKey = "Profile %s, line %d: unknown key %s in [%s].";
inline constexpr const char* ProfileUnknownSection = "Profile %s, line %d: unknown section [%s].";
inline constexpr const char* ProfileKeyOutsideSection = "Profile %s, line %d: key %s stands before any [section].";
inline constexpr const char* ProfileNotAKeyLine = "Profile %s, line %d: neither a [section] nor a key = value line.";
inline constexpr const char* ProfileBadValue = "Profile %s, line %d: %s = %s is not %s.";
// What a value must be, for ProfileBadValue.
inline constexpr const char* ProfileWantNumber = "a whole number";
inline constexpr const char* ProfileWantYesNo = "yes or no";
inline constexpr const char* ProfileWantFormat = "mp3 or aac";
inline constexpr const char* ProfileWantMp3BitRate =
    "an MP3 bitrate (32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320)";
inline constexpr const char* ProfileWantAacBitRate = "an AAC bitrate from 32 to 512";
inline constexpr const char* ProfileWantSampleRate = "32000, 44100 or 48000";
inline constexpr const char* ProfileWantTags = "id3v2.3 or mp4";
inline constexpr const char* ProfileWantMp3Tags = "id3v2.3, the tags of Format = mp3";
inline constexpr const char* ProfileWantMp4Tags = "mp4, the tags of Format = aac";
inline constexpr const char* ProfileWantCoverSize = "a whole number from 0 to 3000";
inline constexpr const char* ProfileWantFolderScheme = "flat, numbered or artist-album";
inline constexpr const char* ProfileWantChoice = "random, favourites or albums";
inline constexpr const char* ProfileWantPlayOrder = "source, list, shuffled or album-track";
inline constexpr const char* ProfileWantSeparator = "slash or backslash";
inline constexpr const char* ProfileWantNameLength = "0 or a whole number from 12 on";
inline constexpr const char* ProfileWantFileSystem = "any, fat32 or exfat";
inline constexpr const char* ProfileWantPlaylist = "m3u, m3u8 or none";
inline constexpr const char* ProfileWantTagText = "latin1 or unicode";
inline constexpr const char* ProfileWantContainer = "a container (mp3, m4a, ogg, flac, wav, aiff, wv, ape, asf, aac)";
inline constexpr const char* ProfileWantLevel = "off, track, album or auto";
inline constexpr const char* ProfileWantTargetLufs = "a loudness from -40 to -5 LUFS";
inline constexpr const char* ProfileWantTruePeak = "a peak from -9 to 0 dBTP";
inline constexpr const char* ProfileWantAacOnly = "meant for [Plays aac] only";

// Probing: why a file cannot be read as audio (or FFmpeg's own reason),
// and the line a fill writes when it passes such a file over.
inline constexpr const char* ProbeNoAudioStream = "no audio stream";
inline constexpr const char* ProbeUnknownCodec = "audio of an unknown codec";
inline constexpr const char* ProbeNoParameters = "no sample rate or channels";
// The Probe texts are lower case without a full stop because they go inside these brackets: "(no
// audio stream)."
inline constexpr const char* NotAudio = "File %s passed over: it cannot be read as audio (%s).";

// Main window
inline constexpr const char* PlaylistNotSet = "Playlist location is not set.";
inline constexpr const char* NoFilesChecked = "No files checked.";
// Needed comes first, available second; both are kb given as text.
inline constexpr const char* NotEnoughSpace =
    "Not enough space available on target location. Needed: %s kb, available: %s kb.";
inline constexpr const char* PlaylistClosed = "Playlist closed.";
inline constexpr const char* SelectedChecked = "Selected file(s) checked.";
inline constexpr const char* SelectedUnchecked = "Selected file(s) unchecked.";
inline constexpr const char* SelectedDeleted = "Selected file(s) deleted.";

// --check TARGET: one line per finding, then the total.
inline constexpr const char* CheckCannotRead = "Target %s cannot be read: %s.";
inline constexpr const char* CheckNotPlayed = "Not played by profile %s: %s";
inline constexpr const char* CheckTooManyFiles = "Folder %s holds %s files, more than %s.";
inline constexpr const char* CheckTooManyFolders = "Folder %s holds %s folders, more than %s.";
inline constexpr const char* CheckTooDeep = "Folder %s lies %s levels deep, more than %s.";
inline constexpr const char* CheckTooDeepToWalk = "Folder %s lies deeper than %s levels; what it holds is not checked.";
inline constexpr const char* CheckStaging =
    "Staging folder %s holds %s entries an interrupted re-ordering set aside; the next fill puts them back.";
inline constexpr const char* CheckPartLeft = "Temporary file %s left by a copy that did not finish.";
inline constexpr const char* CheckWaiting =
    "Waiting folder %s holds %s copies a copy that did not finish left; the next fill removes them.";
inline constexpr const char* CheckOrderDiffers = "Directory order of %s differs from the record's: %s lies before %s.";
inline constexpr const char* CheckNameRefused = "Name refused by FAT and exFAT: %s";
inline constexpr const char* CheckRecordedMissing = "Recorded file missing: %s";
inline constexpr const char* CheckRecordedChanged = "Recorded file changed: %s";
inline constexpr const char* CheckRecordedElsewhere = "Recorded file not in the target folder: %s";
inline constexpr const char* CheckRecordDamaged = "Record %s is damaged: %s.";
inline constexpr const char* CheckRecordUnreadable = "Record %s cannot be read: %s.";
inline constexpr const char* CheckPastMaxFiles = "Target %s holds %s songs, more than the %s the unit sees; it will not see %s";
inline constexpr const char* CheckPastMaxFolders =
    "Target %s holds %s folders, more than the %s the unit sees; it will not see %s";
inline constexpr const char* CheckNameTooLong = "Name longer than the %s characters the unit reads: %s";
inline constexpr const char* CheckNamesShared = "Names one to the unit once shortened to %s characters: %s and %s";
inline constexpr const char* CheckFileSystemNotTaken = "Target %s is on %s; profile %s takes %s only.";
inline constexpr const char* FillFileSystemNotTaken =
    "Target %s is on %s; profile %s takes %s only. The fill goes on: the unit may not read the stick.";
inline constexpr const char* CheckNotASong = "Counts against the unit's file limit but is no song: %s";
inline constexpr const char* CheckAndMore = "%s and %s more";
inline constexpr const char* CheckOtherPartitions =
    "Target %s is on %s, beside %s on the same disk; a unit that reads one partition reads the first.";
inline constexpr const char* CheckTagVersion = "Tag the unit will not read: ID3v2.%s in %s";
inline constexpr const char* CheckTagText = "Tag text not in ISO-8859-1, which the unit shows alone: %s";
inline constexpr const char* CheckPlaylistMissing = "Playlist missing: %s";
inline constexpr const char* CheckPlaylistEntryMissing = "Playlist %s names a file that is not there: %s";
inline constexpr const char* CheckPlaylistTooLong = "Playlist %s holds %s entries, more than the %s the unit reads.";
// The number of findings is a %s, so it is passed as text like the target and the profile.
inline constexpr const char* CheckTotal = "Checked %s for profile %s: %s finding(s).";

}  // namespace txt
