#include "gui/uSettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <exception>
#include <iterator>
#include <optional>

#include "core/audio/uProfile.h"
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

// The play order row's items, in the combo box's order; the first leaves
// the order to the profile.
struct TPlayOrderItem {
    const char* Text;
    std::optional<TPlayOrder> Order;
};
constexpr TPlayOrderItem kPlayOrderItems[] = {{txt::PlayOrderOfProfile, std::nullopt},
                                              {txt::PlayOrderList, TPlayOrder::List},
                                              {txt::PlayOrderShuffled, TPlayOrder::Shuffled},
                                              {txt::PlayOrderAlbumTrack, TPlayOrder::AlbumTrack},
                                              {txt::PlayOrderSource, TPlayOrder::Source}};
// The levelling row's items; the first leaves it to the profile.
struct TLevelItem {
    const char* Text;
    std::optional<TLoudnessLevel> Level;
};
constexpr TLevelItem kLevelItems[] = {{txt::LevelOfProfile, std::nullopt},
                                      {txt::LevelOff, TLoudnessLevel::Off},
                                      {txt::LevelTrack, TLoudnessLevel::Track},
                                      {txt::LevelAlbum, TLoudnessLevel::Album},
                                      {txt::LevelAuto, TLoudnessLevel::Auto}};

// The Choose row's items; the first leaves the choice to the profile.
struct TChooseItem {
    const char* Text;
    std::optional<TFillChoice> Choice;
};
constexpr TChooseItem kChooseItems[] = {{txt::ChooseOfProfile, std::nullopt},
                                        {txt::ChooseRandom, TFillChoice::Random},
                                        {txt::ChooseFavourites, TFillChoice::Favourites},
                                        {txt::ChooseAlbums, TFillChoice::Albums}};
}  // namespace

TfrmSettings::TfrmSettings(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSettings");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    CreateRows();
    CreateButtons();
    ConnectCommands();
    LayOut();
    FormCreate();
}

namespace {
// A row's label, made before its box: the focus chain follows the order
// the widgets are made in.
QLabel* MakeRowLabel(QWidget* parent, const char* name, const char* text) {
    auto* label = new QLabel(Text(text), parent);
    label->setObjectName(name);
    return label;
}

// A combo box of a row, with the items of `items` (each with a Text).
template <class Items>
QComboBox* MakeChoiceBox(QWidget* parent, const char* name, const Items& items) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    for (const auto& item : items) box->addItem(Text(item.Text));
    box->setMaximumWidth(281);
    return box;
}
}  // namespace

void TfrmSettings::CreateRows() {
    lblTargetPlays = MakeRowLabel(this, "lblTargetPlays", txt::TargetPlaysLabel);
    cbTargetPlays = new QComboBox(this);
    cbTargetPlays->setObjectName("cbTargetPlays");
    // A profile file of one's own may be typed in by its path.
    cbTargetPlays->setEditable(true);
    cbTargetPlays->setInsertPolicy(QComboBox::NoInsert);
    cbTargetPlays->setMaximumWidth(281);
    lblTargetPlays->setBuddy(cbTargetPlays);
    lblPlayOrder = MakeRowLabel(this, "lblPlayOrder", txt::PlayOrderLabel);
    cbPlayOrder = MakeChoiceBox(this, "cbPlayOrder", kPlayOrderItems);
    lblPlayOrder->setBuddy(cbPlayOrder);
    lblLevel = MakeRowLabel(this, "lblLevel", txt::LevelLabel);
    cbLevel = MakeChoiceBox(this, "cbLevel", kLevelItems);
    lblLevel->setBuddy(cbLevel);
    lblChoose = MakeRowLabel(this, "lblChoose", txt::ChooseLabel);
    cbChoose = MakeChoiceBox(this, "cbChoose", kChooseItems);
    lblChoose->setBuddy(cbChoose);
    lblFilterFiles = MakeRowLabel(this, "lblFilterFiles", txt::FilterFilesLabel);
    edFilterFiles = new QLineEdit(this);
    edFilterFiles->setObjectName("edFilterFiles");
    // 281 pixels where the label leaves room for them; narrower beside a
    // label that the font at hand makes wider, never past the window's edge.
    edFilterFiles->setMaximumWidth(281);
    lblFilterFiles->setBuddy(edFilterFiles);
    cbWritePlaylist = new QCheckBox(Text(txt::WritePlaylistLabel), this);
    cbWritePlaylist->setObjectName("cbWritePlaylist");
    edFilterFiles->installEventFilter(this);
}

void TfrmSettings::CreateButtons() {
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
    setTabOrder(cbTargetPlays, cbPlayOrder);
    setTabOrder(cbPlayOrder, cbLevel);
    setTabOrder(cbLevel, cbChoose);
    setTabOrder(cbChoose, edFilterFiles);
    setTabOrder(edFilterFiles, cbWritePlaylist);
    setTabOrder(cbWritePlaylist, btnDefault);
    setTabOrder(btnDefault, btnSave);
    setTabOrder(btnSave, btnClose);
}

void TfrmSettings::ConnectCommands() {
    connect(btnDefault, &QPushButton::clicked, this, &TfrmSettings::btnDefaultClick);
    connect(btnSave, &QPushButton::clicked, this, &TfrmSettings::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmSettings::btnCloseClick);
    // A click or Space: a change of the user's, like a key in the edit box.
    connect(cbWritePlaylist, &QCheckBox::clicked, this, &TfrmSettings::MakeDirty);
    // A profile chosen from the list or typed in by the user; not the window's own filling.
    connect(cbTargetPlays, &QComboBox::activated, this, &TfrmSettings::MakeDirty);
    connect(cbTargetPlays->lineEdit(), &QLineEdit::textEdited, this, &TfrmSettings::MakeDirty);
    connect(cbTargetPlays, &QComboBox::activated, this, &TfrmSettings::ShowFilterInForce);
    connect(cbTargetPlays->lineEdit(), &QLineEdit::textEdited, this, &TfrmSettings::ShowFilterInForce);
    connect(edFilterFiles, &QLineEdit::textEdited, this, [this] { FilterEdited = true; });
    connect(cbPlayOrder, &QComboBox::activated, this, &TfrmSettings::PlayOrderChosen);
    connect(cbLevel, &QComboBox::activated, this, [this] {
        LevelChanged = true;
        MakeDirty();
    });
    connect(cbChoose, &QComboBox::activated, this, [this] {
        ChoiceChanged = true;
        MakeDirty();
    });
}

void TfrmSettings::LayOut() {
    // The edit box takes the room the label leaves; the check box lines up
    // under it: both as wide, flush with the buttons' right edge.
    cbWritePlaylist->setMaximumWidth(281);
    cbWritePlaylist->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* settingsRows = new QGridLayout;
    int row = 0;
    for (QLabel* label : {lblTargetPlays, lblPlayOrder, lblLevel, lblChoose, lblFilterFiles})
        settingsRows->addWidget(label, row++, 0);
    settingsRows->setColumnStretch(1, 1);
    for (QComboBox* box : {cbTargetPlays, cbPlayOrder, cbLevel, cbChoose})
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row = 0;
    for (QWidget* widget : {static_cast<QWidget*>(cbTargetPlays), static_cast<QWidget*>(cbPlayOrder),
                            static_cast<QWidget*>(cbLevel), static_cast<QWidget*>(cbChoose),
                            static_cast<QWidget*>(edFilterFiles), static_cast<QWidget*>(cbWritePlaylist)}) {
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
    // 354 wide, as high as the rows need, or more where a large font needs the room.
    setFixedSize(layout->minimumSize().expandedTo(QSize(354, 98)));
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
    PlayOrderChanged = false;
    LevelChanged = false;
    ChoiceChanged = false;
    FilterEdited = false;
    if (Settings == nullptr) return;
    edFilterFiles->setText(QString::fromLocal8Bit(Settings->FilterTextInForce(Settings->ProfileConverts()).c_str()));
    cbWritePlaylist->setChecked(Settings->GetWritePlaylist());
    FillProfiles();
    ShowPlayOrder();
    ShowLevel();
    ShowChoice();
}

void TfrmSettings::ShowLevel() {
    int shown = 0;
    TLoudnessLevel level{};
    if (LevelNamed(Settings->GetLevel(), level))
        for (int i = 0; i < static_cast<int>(std::size(kLevelItems)); ++i)
            if (kLevelItems[i].Level == level) shown = i;
    cbLevel->setCurrentIndex(shown);
}

void TfrmSettings::ShowChoice() {
    int shown = 0;
    TFillChoice choice{};
    if (FillChoiceNamed(Settings->GetFillChoice(), choice))
        for (int i = 0; i < static_cast<int>(std::size(kChooseItems)); ++i)
            if (kChooseItems[i].Choice == choice) shown = i;
    cbChoose->setCurrentIndex(shown);
}

void TfrmSettings::ShowFilterInForce() {
    if (Settings == nullptr || FilterEdited) return;
    // Every profile but "copy" converts.
    const std::string profile = ToBytes(cbTargetPlays->currentText().trimmed());
    const bool converts = !profile.empty() && profile != kDefaultProfile;
    edFilterFiles->setText(QString::fromLocal8Bit(Settings->FilterTextInForce(converts).c_str()));
}

void TfrmSettings::ShowPlayOrder() {
    int shown = 0;
    TPlayOrder order{};
    if (PlayOrderNamed(Settings->GetPlayOrder(), order))
        for (int i = 0; i < static_cast<int>(std::size(kPlayOrderItems)); ++i)
            if (kPlayOrderItems[i].Order == order) shown = i;
    cbPlayOrder->setCurrentIndex(shown);
}

void TfrmSettings::PlayOrderChosen() {
    PlayOrderChanged = true;
    MakeDirty();
}

void TfrmSettings::FillProfiles() {
    cbTargetPlays->clear();
    for (const std::string& name : ProfileChoices()) cbTargetPlays->addItem(FromBytes(name));
    const QString current = FromBytes(Settings != nullptr ? Settings->GetProfile() : std::string(kDefaultProfile));
    if (cbTargetPlays->findText(current) < 0) cbTargetPlays->addItem(current);
    cbTargetPlays->setCurrentText(current);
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
    FilterEdited = false;
    ShowFilterInForce();
    MakeDirty();
}

bool TfrmSettings::SaveEdits() {
    if (Settings == nullptr) return true;
    try {
        std::string profile = ToBytes(cbTargetPlays->currentText().trimmed());
        if (profile.empty()) profile = kDefaultProfile;
        TProfile loaded;
        std::string error;
        if (!LoadProfile(profile, loaded, error)) {
            dialogs::Error(this, FromBytes(error));
            return false;
        }
        // A filter that would take no file at all is refused, and said why.
        // The list in force that was only shown stays the profile's.
        if (FilterEdited) Settings->SetUserFilterText(edFilterFiles->text().toLocal8Bit().toStdString());
        Settings->SetWritePlaylist(cbWritePlaylist->isChecked());
        Settings->SetProfile(profile);
        if (PlayOrderChanged) {
            const std::optional<TPlayOrder>& order = kPlayOrderItems[cbPlayOrder->currentIndex()].Order;
            Settings->SetPlayOrder(order ? std::string(PlayOrderName(*order)) : std::string());
        }
        if (LevelChanged) {
            const std::optional<TLoudnessLevel>& level = kLevelItems[cbLevel->currentIndex()].Level;
            Settings->SetLevel(level ? std::string(LevelName(*level)) : std::string());
        }
        if (ChoiceChanged) {
            const std::optional<TFillChoice>& choice = kChooseItems[cbChoose->currentIndex()].Choice;
            Settings->SetFillChoice(choice ? std::string(FillChoiceName(*choice)) : std::string());
        }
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
