// Checking (also to fill a given space) and sorting.
#include "uAudioFiles.h"

void TAudioFiles::CheckAll(bool) {}
void TAudioFiles::CheckFound() {}
void TAudioFiles::SetChecked(int index, bool value) {
    if (CheckIndex(index)) Files[static_cast<size_t>(index)].Checked = value;
}
void TAudioFiles::InvertChecked() {}
void TAudioFiles::CheckMaximal(std::int64_t) {}
void TAudioFiles::CheckMinimal(std::int64_t) {}
void TAudioFiles::CheckRandom(std::int64_t) {}
void TAudioFiles::Sort(TSortKey) {}
void TAudioFiles::SortOnFileName() {}
void TAudioFiles::SortOnFilePath() {}
void TAudioFiles::SortOnFileSize() {}
