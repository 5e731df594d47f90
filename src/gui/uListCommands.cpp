/*
 * Carries out the selection commands between three parties: the view holds the selection, the file
 * list holds the entries and their marks, and the model tells the view what changed. Row numbers
 * double as list indexes, so they are collected before the list is altered.
 */
#include "gui/uListCommands.h"

#include <QItemSelection>
#include <QItemSelectionModel>
#include <QListView>
#include <algorithm>

#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/model/uAudioFiles.h"
#include "gui/uFileListModel.h"

std::vector<int> TListCommands::SelectedRows() const {
    std::vector<int> rows;
    const QItemSelection selection = View.selectionModel()->selection();
    for (const QItemSelectionRange& range : selection)
        for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void TListCommands::SelectAll() { View.selectAll(); }

void TListCommands::SelectNone() { View.clearSelection(); }

void TListCommands::CheckSelected(bool value) {
    const std::vector<int> rows = SelectedRows();
    for (const int row : rows) Files.SetChecked(row, value);
    // One span is announced, lowest to highest: rows 2, 5 and 9 give 2..9, unselected rows between
    // included.
    if (!rows.empty()) Model.ChecksChanged(rows.front(), rows.back());
    Log.Add(value ? txt::SelectedChecked : txt::SelectedUnchecked);
}

void TListCommands::InvertSelection() {
    const int count = Model.rowCount();
    std::vector<char> selected(static_cast<size_t>(count), 0);
    for (const int row : SelectedRows()) selected[static_cast<size_t>(row)] = 1;
    QItemSelection inverted;
    for (int row = 0; row < count;) {
        if (selected[static_cast<size_t>(row)]) {
            ++row;
            continue;
        }
        // Each unbroken run becomes one range: of 6 rows with 2 and 3 selected, 0..1 and 4..5
        // result.
        int last = row;
        while (last + 1 < count && !selected[static_cast<size_t>(last + 1)]) ++last;
        inverted.append(QItemSelectionRange(Model.index(row), Model.index(last)));
        row = last + 1;
    }
    QItemSelectionModel* selection = View.selectionModel();
    // Cleared first: Qt compares an old and a new selection range by range,
    // which is slow when both hold many ranges.
    selection->clearSelection();
    selection->select(inverted, QItemSelectionModel::Select);
}

void TListCommands::DeleteSelected() {
    const std::vector<int> rows = SelectedRows();
    // Read before the reset loses the position; -1 when no row is there. A top of 8 with 5 entries
    // left scrolls to row 4.
    const int top = View.indexAt(QPoint(0, 0)).row();
    Files.DeleteMany(rows);
    Model.Reset();
    if (top > 0 && Files.Count() > 0)
        View.scrollTo(Model.index(std::min(top, Files.Count() - 1)), QAbstractItemView::PositionAtTop);
    Log.Add(txt::SelectedDeleted);
}
