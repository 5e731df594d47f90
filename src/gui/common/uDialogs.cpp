/*
 * Shows the program's message boxes and file dialogs, or answers for them without showing
 * anything. A call first looks at two shared states: test mode, where it is recorded and takes an
 * answer from a queue, and the unattended sink, where it is refused, dropped or, for an error,
 * passed on. Only when neither holds is a Qt dialog built and run. Folder browsing also offers the
 * mounted removable volumes, and filters are rewritten to Qt's form on the way to a file dialog.
 */
#include "gui/common/uDialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QSplitter>
#include <QStorageInfo>
#include <algorithm>
#include <QStringList>
#include <deque>

#include "resources/uWindowTexts.h"
#include "core/copy/uTargetFs.h"

namespace dialogs {
namespace {
bool testMode = false;
std::function<void(const QString&)>& UnattendedSink() {
    static std::function<void(const QString&)> sink;
    return sink;
}
std::deque<QVariant>& Answers() {
    static std::deque<QVariant> answers;
    return answers;
}
std::vector<Call>& CallList() {
    static std::vector<Call> calls;
    return calls;
}
// Answers are taken in the order they were queued, and boxes with only OK take one too: for a
// Message followed by a Confirm a test queues two, the first of which is thrown away.
QVariant NextAnswer(const QVariant& fallback) {
    if (Answers().empty()) return fallback;
    QVariant v = Answers().front();
    Answers().pop_front();
    return v;
}
QString Record(Kind kind, const QString& caption, const QString& text, const QString& extra, const QVariant& fallback) {
    // Yes only fills the field here; Confirm makes its own record to keep the real default.
    CallList().push_back({kind, caption, text, extra, Answer::Yes});
    return NextAnswer(fallback).toString();
}
}  // namespace

// Switching either way empties both lists, so answers left over do not reach the next test; the
// unattended sink stays as it was.
void SetTestMode(bool on) {
    testMode = on;
    Answers().clear();
    CallList().clear();
}
void SetUnattended(std::function<void(const QString& text)> onError) { UnattendedSink() = std::move(onError); }
bool IsUnattended() { return static_cast<bool>(UnattendedSink()); }
void QueueAnswer(const QVariant& answer) { Answers().push_back(answer); }
const std::vector<Call>& Calls() { return CallList(); }
void ClearCalls() { CallList().clear(); }

void Error(QWidget* parent, const QString& text) {
    // Unlike in the other calls, the sink comes before test mode here: with both set the text goes
    // to the sink, nothing is recorded and no answer is used up.
    if (IsUnattended()) {
        UnattendedSink()(text);
        return;
    }
    if (testMode) {
        Record(Kind::Error, txt::AppTitle, text, {}, {});
        return;
    }
    QMessageBox box(QMessageBox::Critical, txt::AppTitle, text, QMessageBox::Ok, parent);
    box.exec();
}

void Message(QWidget* parent, const QString& text) {
    if (testMode) {
        Record(Kind::Message, txt::AppTitle, text, {}, {});
        return;
    }
    if (IsUnattended()) return;
    QMessageBox box(QMessageBox::NoIcon, txt::AppTitle, text, QMessageBox::Ok, parent);
    box.exec();
}

bool Confirm(QWidget* parent, const QString& caption, const QString& text, Answer byDefault) {
    if (testMode) {
        CallList().push_back({Kind::Confirm, caption, text, {}, byDefault});
        return NextAnswer(false).toBool();
    }
    if (IsUnattended()) return false;
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(QObject::tr("&Yes"));
    box.button(QMessageBox::No)->setText(QObject::tr("&No"));
    box.setDefaultButton(byDefault == Answer::No ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString OpenFile(QWidget* parent, const QString& filter, const QString& folder) {
    if (testMode) return Record(Kind::OpenFile, {}, filter, folder, QString());
    if (IsUnattended()) return {};
    QFileDialog dialog(parent, QString(), folder, ConvertFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name of a missing file is taken: the loader names the problem.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

QString SaveFile(QWidget* parent, const QString& filter, const QString& folder, const QString& fileName) {
    if (testMode) return Record(Kind::SaveFile, {}, filter, folder + "/" + fileName, QString());
    if (IsUnattended()) return {};
    // The program asks about overwriting itself.
    return QFileDialog::getSaveFileName(parent, {}, folder + "/" + fileName, ConvertFilter(filter), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

namespace {
QString browseStart;
}  // namespace

QString LastBrowseStart() { return browseStart; }

QString BrowseForFolder(QWidget* parent, const QString& prompt, bool allowNewFolder, const QString& folder) {
    // Noted before either mode is looked at, so every browse updates it, shown or not.
    browseStart = folder;
    if (testMode) return Record(Kind::Folder, {}, prompt, allowNewFolder ? "newfolder" : "", QString());
    if (IsUnattended()) return {};
    QFileDialog dialog(parent, prompt);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's own dialog, so that the New Folder button can be taken away.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ReadOnly, !allowNewFolder);
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    // Sticks and cards are picked by name rather than walked to. They are
    // shown for this time only: the dialog keeps its side bar in the user's
    // settings, where a stick long gone would stay.
    const QList<QUrl> kept = dialog.sidebarUrls();
    QList<QUrl> sidebar = kept;
    for (const QUrl& volume : RemovableVolumeUrls())
        if (!sidebar.contains(volume)) sidebar << volume;
    dialog.setSidebarUrls(sidebar);
    // Wide enough for a label such as CARSTICK.
    if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter")))
        splitter->setSizes({160, std::max(splitter->width() - 160, 200)});
    const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    // Put back on cancel as well as on accept, while the dialog still exists.
    dialog.setSidebarUrls(kept);
    return accepted ? dialog.selectedFiles().front() : QString();
}

bool IsRemovableVolume(const QString& rootPath, const QByteArray& fileSystemType) {
    // Comes before the file system test: an EFI partition at /boot/efi is usually FAT and would
    // pass it.
    if (rootPath == "/" || rootPath.startsWith("/boot")) return false;
    // The closing slash asks for a folder below: /media/user/STICK matches, while a volume mounted
    // at /mnt itself is judged by its file system.
    for (const char* place : {"/media/", "/run/media/", "/mnt/"})
        if (rootPath.startsWith(QLatin1String(place))) return true;
    return ClassifyFileSystem(fileSystemType.toStdString()).WindowsNames;
}

QList<QUrl> RemovableVolumeUrls() {
    QList<QUrl> urls;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady() && !volume.isReadOnly() &&
            IsRemovableVolume(volume.rootPath(), volume.fileSystemType()))
            urls << QUrl::fromLocalFile(volume.rootPath());
    return urls;
}

QString ConvertFilter(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList out;
    // Takes description and pattern in pairs: "Songs|*.mp3;*.ogg|All|*" splits into four parts,
    // and i = 0 and 2 give "Songs (*.mp3 *.ogg);;All (*)". A description with no pattern after it
    // is dropped, and an empty filter gives an empty result.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns.simplified());
    }
    return out.join(";;");
}

}  // namespace dialogs
