#pragma once
#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QStyledItemDelegate>
#include <functional>

class TAudioFile;
class TAudioFiles;

// A row's right-hand part: what the file lands as on the target. Empty
// with a profile that converts nothing.
inline constexpr int kLandingRole = Qt::UserRole + 1;
// Why the last fill left the row out; empty for a row taken or not decided.
inline constexpr int kLeftOutRole = Qt::UserRole + 2;
// True where that mark says the row is on the target: drawn in a colour of its own.
inline constexpr int kOnTargetRole = Qt::UserRole + 3;

// The check-list's rows, read straight from the audio file list: no copy of
// the paths. The row count is taken at each Reset, so the view changes only
// when the window refreshes it, as the rows mirror the list from then on.
class TFileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TFileListModel(QObject* parent = nullptr);

    void SetAudioFiles(const TAudioFiles* audioFiles);
    // Takes the list afresh: all rows, check marks and the selection.
    void Reset();
    // Check marks of rows first..last changed in the list.
    void ChecksChanged(int first, int last);
    // What each row's right-hand part shows; none: nothing.
    void SetLanding(std::function<QString(const TAudioFile&)> landing) { Landing = std::move(landing); }
    // Why a row was left out; none: nothing.
    void SetLeftOut(std::function<QString(const TAudioFile&)> leftOut) { LeftOut = std::move(leftOut); }
    // Whether a row's mark says it is on the target; none: never.
    void SetOnTarget(std::function<bool(const TAudioFile&)> onTarget) { OnTarget = std::move(onTarget); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The user toggled a row's check box; the window sets the entry.
    void CheckToggled(int row, bool checked);

private:
    bool IsValidRow(int row) const;

    const TAudioFiles* AudioFiles = nullptr;
    int Rows = 0;
    std::function<QString(const TAudioFile&)> Landing;
    std::function<QString(const TAudioFile&)> LeftOut;
    std::function<bool(const TAudioFile&)> OnTarget;
};

// Paints the rows in alternating colours (white and grey under a light
// palette, the palette's base and alternate base under a dark one), selected
// rows in blue with white text; why a row was left out in red at its right
// (that it is on the target in teal), what it lands as before that; the file name first, then its folder
// shortened in the middle. Nothing is cut: what does not fit ends in "…".
class TFileListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QColor SelectedEven() { return QColor(107, 166, 231); }
    static QColor SelectedOdd() { return QColor(86, 152, 225); }
    static QColor PlainEven() { return QColor(255, 255, 255); }
    static QColor PlainOdd() { return QColor(238, 238, 238); }
    // `preferred` when it reads well on `background`, else black or white,
    // whichever reads better.
    static QColor ReadableOn(const QColor& background, const QColor& preferred);
    // A palette whose base is dark: the rows take its colours.
    static bool IsDark(const QPalette& palette);
    // The row's colours when it is neither selected nor focused.
    static QColor PlainOf(const QPalette& palette, bool even);
    // The colour a row's mark is drawn in, before ReadableOn: a left-out
    // reason's red, or the teal of "on the target"; lighter on dark rows.
    static QColor MarkColour(bool onTarget, bool dark);

    // What a row shows of its path and marks in `textRect`, and where.
    struct TRowLayout {
        QString Name, Folder, Landing, LeftOut;
        QRect NameRect, FolderRect, LandingRect, LeftOutRect;
    };
    static TRowLayout LayOut(const QFontMetrics& metrics, const QRect& textRect, const QString& path,
                             const QString& leftOut, const QString& landing);

    // As wide as the view: the row never scrolls sideways, so its marks stay in sight.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The check-list. Every row has the same size, so a changed check mark or
// selection needs a repaint only: QListView would lay out every row again
// on each changed mark, and measure every range of a changed selection.
class TFileListView : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
};
