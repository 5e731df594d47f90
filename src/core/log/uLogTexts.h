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
inline constexpr const char* IniKeyWritePlaylist = "Write_Playlist";  // 0 or 1; missing: 0
inline constexpr const char* LogFileName = "log.txt";

// Log
inline constexpr const char* InfoSeparator = " - ";
inline constexpr const char* ErrorSeparator = " - Error: ";

// Start-up and shutdown
inline constexpr const char* Started = "Trackferry started.";
inline constexpr const char* StartedUnattended = "Trackferry started in unattended mode.";
inline constexpr const char* Stopped = "Trackferry stopped.";
inline constexpr const char* TooManyArguments = "Too many command line parameters / arguments.";

// Model
inline constexpr const char* FileDoesNotExist = "File does not exists %s.";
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
inline constexpr const char* AllChecked = "All file(s) (=%s kb) checked.";
inline constexpr const char* AllUnchecked = "All file(s) (=%s kb) unchecked.";
inline constexpr const char* AllFoundChecked = "All found file(s) (=%s kb) checked.";
inline constexpr const char* MaximalChecked = "Maximal number of files (=%s kb) checked to fill target.";
inline constexpr const char* MinimalChecked = "Minimal number of files (=%s kb) checked to fill target.";
inline constexpr const char* RandomChecked = "Random number of files (=%s kb) checked to fill target.";
inline constexpr const char* SortedOnName = "Files sorted on name.";
inline constexpr const char* SortedOnPath = "Files sorted on path.";
inline constexpr const char* SortedOnSize = "Files sorted on size.";

// Settings
inline constexpr const char* UnableToWrite = "Unable to write to %s";

// Target and copy
inline constexpr const char* TargetDoesNotExist = "Target location does not exists.";
inline constexpr const char* TargetSelected = "Target location %s selected, available filesize: %s kb.";
inline constexpr const char* TargetOrFilesNotSet = "Target or audiofiles not set.";
inline constexpr const char* CopiedTo = "Copied to %s.";
inline constexpr const char* AlreadyAtTarget = "File not copied, %s already located at target.";
inline constexpr const char* SourceDidNotExist = "Source %s did not exists.";
inline constexpr const char* CopyingError = "Copying %s: %s.";
inline constexpr const char* SourceChanged = "File changed while copying";
inline constexpr const char* TooLargeForTarget = "File too large for the target's file system (%s holds at most 4 GiB - 1 byte per file)";
inline constexpr const char* TargetLost = "Target location %s is no longer available, copying stopped.";
inline constexpr const char* TargetNotFlushed = "Target location %s could not be written out to the device: %s.";
inline constexpr const char* CopyFinished =
    "Finished copying %d file(s). %d File(s) already located at the target and %d could not be found.";
inline constexpr const char* CopyAborted =
    "Copying was aborted, %d file(s) were copied. %d File(s) already located at the target and %d could not be found.";
inline constexpr const char* TargetRefusesWrites = "Cannot write %s to the target location: %s. Copying stopped.";
inline constexpr const char* OrderNotKept = "Directory order of %s could not be kept: %s.";
inline constexpr const char* RepackStranded = "%s could not be put back in place (%s); it is in %s.";
// Added to the finished or aborted line when files failed.
inline constexpr const char* CopyFailedCount = " %d file(s) could not be copied.";

// The unattended run
inline constexpr const char* TargetInUse = "Target location is in use by another run.";
inline constexpr const char* TargetNotLocked =
    "Target location could not be locked (%s), the run goes on without the lock.";
inline constexpr const char* LeftoversRemoved = "Removed %d temporary file(s) left by an earlier run.";
inline constexpr const char* StopRequested = "Stop requested by %s.";
inline constexpr const char* DryRunFile = "Would copy %s.";
inline constexpr const char* DryRunTotal = "Dry run: %d file(s) (=%s kb) would be copied, nothing was copied.";

// The target's record (Trackferry.m3u) and the removal of what it names
inline constexpr const char* RecordDamaged = "Record %s is damaged (%s); nothing is removed.";
inline constexpr const char* RecordUnreadable = "Record %s cannot be read (%s); nothing is removed.";
inline constexpr const char* RecordNotWritten = "Record %s could not be written: %s.";
inline constexpr const char* RecordWritten = "Record %s written with %d file(s).";
inline constexpr const char* RecordLeftOutLineBreak = "File %s left out of the record: its name holds a line break.";
inline constexpr const char* RecordLeftOutNotThere =
    "File %s left out of the record: it is no file directly in the target folder.";
inline constexpr const char* RemovedCopiedLastTime = "Removed %s, copied here last time.";
inline constexpr const char* WouldRemoveCopiedLastTime = "Would remove %s, copied here last time.";
inline constexpr const char* KeptChanged = "Kept %s: it changed since it was copied.";
inline constexpr const char* KeptNotAFile = "Kept %s: it is no longer a plain file.";
inline constexpr const char* KeptNotInFolder = "Kept %s: the record names no file directly in the target folder.";
inline constexpr const char* GoneSinceCopied = "%s, copied here last time, is no longer there.";
inline constexpr const char* RemovingError = "Removing %s: %s.";
inline constexpr const char* RemovedSummary = "Removed %d file(s) copied here last time, %s kb freed; %d kept.";
inline constexpr const char* WouldRemoveSummary = "Would remove %d file(s) copied here last time, freeing %s kb.";

// Main window
inline constexpr const char* PlaylistNotSet = "Playlist location is not set.";
inline constexpr const char* NoFilesChecked = "No files checked.";
inline constexpr const char* NotEnoughSpace =
    "Not enough space available on target location. Needed: %s kb, available: %s kb.";
inline constexpr const char* PlaylistClosed = "Playlist closed.";
inline constexpr const char* SelectedChecked = "Selected file(s) checked.";
inline constexpr const char* SelectedUnchecked = "Selected file(s) unchecked.";
inline constexpr const char* SelectedDeleted = "Selected file(s) deleted.";

}  // namespace txt
