#pragma once
// Every message box, file dialog and folder browser goes through here, so a
// test can answer them: in test mode nothing is shown, each call is recorded
// and takes the next queued answer (or cancel / No / OK when none is queued).
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <vector>

class QWidget;

namespace dialogs {

enum class Kind { Error, Message, Confirm, OpenFile, SaveFile, Folder };

// The button Enter presses in a question.
enum class Answer { Yes, No };

struct Call {
    Kind Type;
    QString Caption;
    QString Text;   // message, prompt or filter
    QString Extra;  // initial folder / file name, or "newfolder" for a browser allowing it
    Answer Default = Answer::Yes;  // a question's default button
};

void SetTestMode(bool on);
// bool for Confirm, QString for file dialogs and the browser ("" = cancel).
void QueueAnswer(const QVariant& answer);
const std::vector<Call>& Calls();
void ClearCalls();

// An unattended run asks nobody: from this call on no box or dialog is
// shown. Error texts go to `onError`; questions take No, dialogs cancel, plain
// messages are dropped (test mode still records them). An empty function
// ends it.
void SetUnattended(std::function<void(const QString& text)> onError);
bool IsUnattended();

// Error box: the text, caption "Trackferry", error icon, OK.
void Error(QWidget* parent, const QString& text);
// Plain box titled "Trackferry", no icon, OK.
void Message(QWidget* parent, const QString& text);
// Question box with Yes and No (also Escape); Enter presses `byDefault`,
// No for a question whose Yes removes something. True only for Yes.
bool Confirm(QWidget* parent, const QString& caption, const QString& text, Answer byDefault = Answer::Yes);
// "desc|pattern|desc|pattern" as the dialogs take it; empty result = cancelled.
QString OpenFile(QWidget* parent, const QString& filter, const QString& folder);
QString SaveFile(QWidget* parent, const QString& filter, const QString& folder, const QString& fileName);
// `folder`: where it starts; empty: where Qt starts it.
QString BrowseForFolder(QWidget* parent, const QString& prompt, bool allowNewFolder, const QString& folder = {});
// The folder the last folder browser of the test mode was started at.
QString LastBrowseStart();

// Whether a mounted volume is one a user plugs in (a stick, a card): mounted
// below /media, /run/media or /mnt, or holding a FAT-family file system.
bool IsRemovableVolume(const QString& rootPath, const QByteArray& fileSystemType);
// The mounted removable volumes, for a folder browser's side bar.
QList<QUrl> RemovableVolumeUrls();

// "desc|p1;p2|desc|p3" to Qt's "desc (p1 p2);;desc (p3)".
QString ConvertFilter(const QString& filter);

}  // namespace dialogs
