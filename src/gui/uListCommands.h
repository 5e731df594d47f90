#pragma once
// The Edit menu's commands on the check-list's selection. The selection
// belongs to the view alone; these read it, change the audio file list, and
// bring the view's rows in step.
#include <vector>

class QListView;
class TAudioFiles;
class TFileListModel;
class TLog;

class TListCommands {
public:
    TListCommands(QListView& view, TFileListModel& model, TAudioFiles& files, TLog& log)
        : View(view), Model(model), Files(files), Log(log) {}

    // The selected rows, ascending, each once.
    std::vector<int> SelectedRows() const;
    void SelectAll();
    void SelectNone();
    void InvertSelection();
    // Checks (or unchecks) the selected rows' entries, and logs it.
    void CheckSelected(bool value);
    // Removes the selected rows' entries from the list (never a file), and
    // logs it; the rows that stay keep about their place on screen.
    void DeleteSelected();

private:
    QListView& View;
    TFileListModel& Model;
    TAudioFiles& Files;
    TLog& Log;
};
