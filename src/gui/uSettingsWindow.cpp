#include "gui/uSettingsWindow.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <exception>

#include "gui/common/uDialogs.h"
#include "core/settings/uSettings.h"
#include "gui/common/uWidgets.h"
#include "resources/uWindowTexts.h"

namespace {

// Keys that type a character into the edit box, control characters
// included: Backspace and Ctrl with a letter (Ctrl+C, Ctrl+V) count; arrows,
// Home, End, function keys, Tab, Alt combinations and Escape (which closes
// the window) do not.
bool TypesCharacter(const QKeyEvent* key) {
    const Qt::KeyboardModifiers mods = key->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;
    if (alt && !ctrl) return false;
    switch (key->key()) {
        case Qt::Key_Backspace:
            return true;
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Delete:
            return false;
        default:
            break;
    }
    // Ctrl with a letter or one of @[\]^_ is a control character even where
    // the platform reports no text for it.
    if (ctrl && !alt && key->key() >= Qt::Key_At && key->key() <= Qt::Key_Underscore) return true;
    const QString text = key->text();
    return !text.isEmpty() && text.at(0) != QChar(0x7f);
}
}  // namespace

TfrmSettings::TfrmSettings(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSettings");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    lblFilterFiles = new QLabel(Text(txt::FilterFilesLabel), this);
    lblFilterFiles->setObjectName("lblFilterFiles");
    edFilterFiles = new QLineEdit(this);
    edFilterFiles->setObjectName("edFilterFiles");
    // 281 pixels where the label leaves room for them; narrower beside a
    // label that the font at hand makes wider, never past the window's edge.
    edFilterFiles->setMaximumWidth(281);
    lblFilterFiles->setBuddy(edFilterFiles);
    cbWritePlaylist = new QCheckBox(Text(txt::WritePlaylistLabel), this);
    cbWritePlaylist->setObjectName("cbWritePlaylist");
    btnDefault = new QPushButton(this);
    btnDefault->setObjectName("btnDefault");
    btnSave = new QPushButton(this);
    btnSave->setObjectName("btnSave");
    btnClose = new QPushButton(this);
    btnClose->setObjectName("btnClose");
    for (QPushButton* button : {btnDefault, btnSave, btnClose}) {
        button->setFixedSize(75, 25);
        // Enter on a focused button presses that button, never another one.
        button->setAutoDefault(false);
    }
    setTabOrder(edFilterFiles, cbWritePlaylist);
    setTabOrder(cbWritePlaylist, btnDefault);
    setTabOrder(btnDefault, btnSave);
    setTabOrder(btnSave, btnClose);

    connect(btnDefault, &QPushButton::clicked, this, &TfrmSettings::btnDefaultClick);
    connect(btnSave, &QPushButton::clicked, this, &TfrmSettings::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmSettings::btnCloseClick);
    // A click or Space: a change of the user's, like a key in the edit box.
    connect(cbWritePlaylist, &QCheckBox::clicked, this, &TfrmSettings::MakeDirty);
    edFilterFiles->installEventFilter(this);

    // The edit box takes the room the label leaves; the check box lines up
    // under it: both as wide, flush with the buttons' right edge.
    cbWritePlaylist->setMaximumWidth(281);
    cbWritePlaylist->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* settingsRows = new QGridLayout;
    settingsRows->addWidget(lblFilterFiles, 0, 0);
    settingsRows->setColumnStretch(1, 1);
    int row = 0;
    for (QWidget* widget : {static_cast<QWidget*>(edFilterFiles), static_cast<QWidget*>(cbWritePlaylist)}) {
        auto* flushRight = new QHBoxLayout;
        flushRight->addStretch();
        flushRight->addWidget(widget, 1);
        settingsRows->addLayout(flushRight, row++, 1);
    }
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(6);
    buttonRow->addStretch();
    buttonRow->addWidget(btnDefault);
    buttonRow->addWidget(btnSave);
    buttonRow->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addLayout(settingsRows);
    layout->addLayout(buttonRow);
    // 354 x 98, or more where a large font needs the room.
    setFixedSize(layout->minimumSize().expandedTo(QSize(354, 98)));

    FormCreate();
}

void TfrmSettings::FormCreate() {
    setWindowTitle(Text(txt::SettingsCaption));
    btnDefault->setText(Text(txt::SettingsDefault));
    btnSave->setText(Text(txt::SettingsSave));
    btnClose->setText(Text(txt::SettingsClose));
    RefreshSettings();
}

void TfrmSettings::SetSettings(TSettings* settings) {
    if (Settings == nullptr) Settings = settings;
}

void TfrmSettings::RefreshSettings() {
    btnSave->setEnabled(false);
    Dirty = false;
    if (Settings == nullptr) return;
    edFilterFiles->setText(QString::fromLocal8Bit(Settings->GetFilterText().c_str()));
    cbWritePlaylist->setChecked(Settings->GetWritePlaylist());
}

void TfrmSettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each showing starts clean, whatever was typed and not saved before; a
    // window the system merely shows again (spontaneous) keeps its edit.
    if (event->spontaneous()) return;
    CentreOnScreen(this);
    RefreshSettings();
    edFilterFiles->setFocus();
}

void TfrmSettings::MakeDirty() {
    Dirty = true;
    btnSave->setEnabled(true);
}

void TfrmSettings::btnDefaultClick() {
    if (Settings == nullptr) return;
    // In effect at once; only Save (or Yes on closing) writes the file.
    Settings->SetDefault();
    edFilterFiles->setText(QString::fromLocal8Bit(Settings->GetFilterText().c_str()));
    MakeDirty();
}

bool TfrmSettings::SaveEdits() {
    if (Settings == nullptr) return true;
    try {
        // A filter that would take no file at all is refused, and said why.
        Settings->SetUserFilterText(edFilterFiles->text().toLocal8Bit().toStdString());
        Settings->SetWritePlaylist(cbWritePlaylist->isChecked());
        Settings->Save();
        return true;
    } catch (const std::exception& e) {
        dialogs::Error(this, QString::fromLocal8Bit(e.what()));
        return false;
    }
}

void TfrmSettings::btnSaveClick() {
    if (!SaveEdits()) return;  // stays dirty, so closing asks again
    Dirty = false;
    btnSave->setEnabled(false);
    btnClose->setFocus();
}

void TfrmSettings::btnCloseClick() { close(); }

void TfrmSettings::done(int result) {
    if (Dirty && dialogs::Confirm(this, Text(txt::ConfirmCaption), Text(txt::SaveChanges)) && !SaveEdits())
        return;  // the failed save was shown; stay open and dirty
    QDialog::done(result);
}

bool TfrmSettings::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edFilterFiles && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            btnCloseClick();
            return true;
        }
        if (key->key() == Qt::Key_Delete || TypesCharacter(key)) MakeDirty();
    }
    return QDialog::eventFilter(watched, event);
}
