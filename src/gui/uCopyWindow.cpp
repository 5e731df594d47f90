#include "gui/uCopyWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "core/platform/Platform.h"
#include "gui/common/uApplication.h"
#include "gui/common/uDialogs.h"
#include "core/log/uLog.h"
#include "gui/common/uWidgets.h"
#include "resources/uWindowTexts.h"

namespace {

constexpr int kBaseHeight = 136;
constexpr int kSongRowHeight = 20;

void SetBar(QProgressBar* bar, std::int64_t position, std::int64_t maximum) {
    const TBarFigures figures = BarFigures(position, maximum);
    if (bar->maximum() != figures.Maximum) bar->setRange(0, figures.Maximum);
    if (bar->value() != figures.Value) bar->setValue(figures.Value);
}

template <typename Label = QLabel>
Label* MakeLabel(QWidget* parent, const char* name, const char* text, int x, int y) {
    auto* label = new Label(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    // A file name's ampersand is shown as it is.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(x, y, 297, label->sizeHint().height());
    return label;
}

QProgressBar* MakeBar(QWidget* parent, const char* name, int x, int y) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setGeometry(x, y, 297, 16);
    bar->setTextVisible(false);
    bar->setRange(0, 1);
    bar->setValue(0);
    return bar;
}

}  // namespace

// The bars count in int; the run's figures are 64-bit.
TBarFigures BarFigures(std::int64_t position, std::int64_t maximum) {
    maximum = std::max<std::int64_t>(maximum, 0);
    int shift = 0;
    while ((maximum >> shift) > std::numeric_limits<int>::max()) ++shift;
    // A range of 0..0 would show Qt's busy animation; an empty bar is meant.
    const int max = std::max(static_cast<int>(maximum >> shift), 1);
    const int value = static_cast<int>(std::clamp<std::int64_t>(position, 0, maximum) >> shift);
    return {max, value};
}

TfrmCopyFiles::TfrmCopyFiles(QWidget* parent, bool unattended) : QDialog(parent), Unattended(unattended) {
    setObjectName("frmCopyFiles");
    // Fixed border, only the system menu with the close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(313, kBaseHeight);

    lblCopyFile = MakeLabel<TElidedLabel>(this, "lblCopyFile", txt::CopyFileCaption, 8, 8);
    lblCopyFile->SetFullText(QString::fromUtf8(txt::CopyFileCaption), {});
    lblTotalProgress = MakeLabel(this, "lblTotalProgress", txt::CopyProgressCaption, 8, 56);
    lblConverted = MakeLabel(this, "lblConverted", "", 8, 104);
    lblConverted->setFixedWidth(215);
    lblConverted->hide();
    btnAbort = new QPushButton(QString::fromUtf8(txt::CopyAbort), this);
    btnAbort->setObjectName("btnAbort");
    btnAbort->setGeometry(231, 100, 75, 25);
    pbCurrentFile = MakeBar(this, "pbCurrentFile", 8, 24);
    pbAllFiles = MakeBar(this, "pbAllFiles", 8, 72);
    lblTimeLeft = MakeLabel(this, "lblTimeLeft", "", 8, 56);
    lblTimeLeft->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblTimeLeft->hide();
    for (int i = 0; i < kSongRows; ++i) {
        TSongRow row;
        const int y = kBaseHeight + i * kSongRowHeight;
        row.Name = MakeLabel<TElidedLabel>(this, "lblConverting", "", 8, y);
        row.Name->setFixedWidth(200);
        row.Bar = MakeBar(this, "pbConverting", 212, y + 3);
        row.Bar->setFixedSize(93, 12);
        row.Name->hide();
        row.Bar->hide();
        SongRows.push_back(row);
    }
    lblMoreConverting = MakeLabel(this, "lblMoreConverting", "", 8, kBaseHeight + kSongRows * kSongRowHeight);
    lblMoreConverting->hide();
    btnAbort->setFocus();
    connect(btnAbort, &QPushButton::clicked, this, [this] { btnAbortClick(); });

    tmrStartCopy = new QTimer(this);
    tmrStartCopy->setObjectName("tmrStartCopy");
    tmrStartCopy->setSingleShot(true);
    tmrStartCopy->setInterval(1);
    connect(tmrStartCopy, &QTimer::timeout, this, [this] { RunHandler([this] { tmrStartCopyTimer(); }); });

    FormCreate();
}

void TfrmCopyFiles::FormCreate() {
    tmrStartCopy->stop();
    setWindowTitle(QString::fromUtf8(txt::CopyCaption));
}

void TfrmCopyFiles::SetLog(TLog* log) {
    if (Log == nullptr) Log = log;
}
void TfrmCopyFiles::SetCopy(THostedCopy copy) { Copy = std::move(copy); }

void TfrmCopyFiles::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;  // restored by the window system, not a new run
    CentreOnScreen(this);
    FormShow();
}

void TfrmCopyFiles::FormShow() {
    lblConverted->hide();
    lblTimeLeft->hide();
    ShowSongRows(0);
    TimeLeft.Restart();
    pbAllFiles->setValue(0);
    pbCurrentFile->setValue(0);
    btnAbort->setEnabled(true);
    btnAbort->setFocus();
    // Reset here rather than when the run starts, so an Esc in the first
    // millisecond is not lost.
    Aborted = false;
    Finished = false;
    BarClock.invalidate();
    tmrStartCopy->start();
}

void TfrmCopyFiles::tmrStartCopyTimer() {
    tmrStartCopy->stop();
    // A showing with nothing handed in copies nothing; a run without its
    // log would leave no word of what it did.
    if (Log == nullptr || !Copy.Run) {
        if (Log != nullptr) Log->AddError(txt::TargetOrFilesNotSet);
        Finished = true;
        hide();
        if (!Unattended) dialogs::Error(parentWidget(), QString::fromUtf8(txt::TargetOrFilesNotSet));
        EndRun();
        return;
    }
    // Kept for the file label's tooltip while the copy runs.
    const THostedCopy copy = std::move(Copy);
    Copy = {};
    RunSources = copy.Sources && !copy.Sources->empty() ? copy.Sources.get() : nullptr;
    try {
        copy.Run(*this);
    } catch (...) {
        // Whatever went wrong, the window must not stay open for good.
        RunSources = nullptr;
        EndRun();
        throw;
    }
    RunSources = nullptr;
    EndRun();
}

void TfrmCopyFiles::EndRun() {
    Copy = {};
    Finished = true;
    done(QDialog::Rejected);
}

void TfrmCopyFiles::btnAbortClick() {
    Aborted = true;
    btnAbort->setEnabled(false);
}

void TfrmCopyFiles::reject() {
    // Esc during a run clicks Abort; the run closes the window itself.
    if (!Finished) {
        if (btnAbort->isEnabled())
            btnAbort->click();
        else
            Aborted = true;
        return;
    }
    QDialog::reject();
}

void TfrmCopyFiles::closeEvent(QCloseEvent* event) {
    if (!Finished) {
        Aborted = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmCopyFiles::ProcessEvents() { QCoreApplication::processEvents(); }

void TfrmCopyFiles::FileStarted(const TCopyProgress& progress) {
    Progress = progress;
    // A long name is shortened in the middle; the whole path is its tooltip.
    const bool known = RunSources != nullptr && progress.FileIndex >= 0 &&
                       static_cast<size_t>(progress.FileIndex) < RunSources->size();
    lblCopyFile->SetFullText(FromBytes(platform::FormatText(txt::CopyFileLabel, {progress.FileName})),
                             FromBytes(known ? (*RunSources)[static_cast<size_t>(progress.FileIndex)] : progress.FileName));
    lblTotalProgress->setText(FromBytes(platform::FormatText(
        txt::CopyProgressLabel, {std::to_string(progress.FileIndex + 1), std::to_string(progress.FileCount)})));
}

void TfrmCopyFiles::ProgressChanged(const TCopyProgress& progress) {
    Progress.AllFilesMax = progress.AllFilesMax;
    Progress.AllFilesPos = progress.AllFilesPos;
    Progress.CurrentFileMax = progress.CurrentFileMax;
    Progress.CurrentFilePos = progress.CurrentFilePos;
    // A bar repaints at once on every visible change: at disk speed that would
    // cost more than the copy, so the bars follow at most every few ms.
    if (!BarClock.isValid() || BarClock.elapsed() >= kBarIntervalMs) ShowBars();
}

void TfrmCopyFiles::ShowBars() {
    SetBar(pbAllFiles, Progress.AllFilesPos, Progress.AllFilesMax);
    SetBar(pbCurrentFile, Progress.CurrentFilePos, Progress.CurrentFileMax);
    if (const std::int64_t left = TimeLeft.At(Progress.AllFilesPos, Progress.AllFilesMax); left >= 0) {
        lblTimeLeft->setText(FromBytes(platform::FormatText(txt::CopyTimeLeftLabel, {DurationText(left)})));
        lblTimeLeft->show();
    }
    BarClock.start();
}

void TfrmCopyFiles::ShowSongRows(int rows) {
    const int shown = std::min(rows, kSongRows);
    for (int i = 0; i < kSongRows; ++i) {
        SongRows[static_cast<std::size_t>(i)].Name->setVisible(i < shown);
        SongRows[static_cast<std::size_t>(i)].Bar->setVisible(i < shown);
    }
    lblMoreConverting->setVisible(rows > kSongRows);
    const int height = kBaseHeight + shown * kSongRowHeight + (rows > kSongRows ? kSongRowHeight : 0) + (shown > 0 ? 4 : 0);
    if (this->height() != height) {
        // Grown or shrunk about its middle, so it stays centred.
        if (isVisible()) move(x(), y() - (height - this->height()) / 2);
        setFixedSize(313, height);
    }
}

void TfrmCopyFiles::ConvertingNow(const std::vector<TConvertingSong>& songs) {
    const int count = static_cast<int>(songs.size());
    for (int i = 0; i < std::min(count, kSongRows); ++i) {
        const TConvertingSong& song = songs[static_cast<std::size_t>(i)];
        TSongRow& row = SongRows[static_cast<std::size_t>(i)];
        if (row.Name->toolTip() != FromBytes(song.Source))
            row.Name->SetFullText(FromBytes(platform::FileNamePart(song.Source)), FromBytes(song.Source));
        // Per mille: a long song's bar moves in small steps too.
        SetBar(row.Bar, static_cast<std::int64_t>(song.Fraction() * 1000), 1000);
    }
    if (count > kSongRows)
        lblMoreConverting->setText(
            FromBytes(platform::FormatText(txt::CopyConvertingMore, {std::to_string(count - kSongRows)})));
    ShowSongRows(count);
}

void TfrmCopyFiles::RunEnded() {
    ShowBars();
    hide();
}

void TfrmCopyFiles::ConversionsChanged(int converted, int toConvert) {
    lblConverted->setText(FromBytes(
        platform::FormatText(txt::CopyConvertedLabel, {std::to_string(converted), std::to_string(toConvert)})));
    lblConverted->show();
}

void TfrmCopyFiles::ShowError(const std::string& text) { dialogs::Error(this, FromBytes(text)); }

void TfrmCopyFiles::ShowMessage(const std::string& text) { dialogs::Message(parentWidget(), FromBytes(text)); }
