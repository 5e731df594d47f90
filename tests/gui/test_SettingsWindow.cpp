// The settings window, driven by real key presses and clicks, over a real
// TSettings whose ini file lives in a temporary folder.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "TestSupport.h"
#include "gui/common/uDialogs.h"
#include "core/settings/uSettings.h"
#include "gui/uSettingsWindow.h"
#include "core/audio/uProfile.h"

// Checks the rule the window keeps: an edit marks it dirty, Save or Yes on closing writes it, and
// No drops it. Before each test a small ini file is written; a test then typically opens the
// window over it, works the controls found by object name, and compares the controls, the
// TSettings in memory and the file, often reread through a second TSettings. Questions and error
// messages are read back from a shared record of dialog calls. An answer has to be queued before
// the act that asks, because the question is settled inside that click, key press or close.
Q_DECLARE_METATYPE(Qt::Key)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {
// The starting file. Tests compare the whole file with this string to prove that nothing was
// written, so even a rewrite that changed only the spaces around the equals sign would show.
const char* kIni = "[Trackferry]\nFilter_Files = .mp3;.flac\n";

// These helpers look a control up by its object name on each call. findChild gives a null pointer
// when no child has that name and type, so renaming a control in the window means renaming it here
// too.
QLineEdit* Edit(TfrmSettings& frm) { return frm.findChild<QLineEdit*>("edFilterFiles"); }
QPushButton* Button(TfrmSettings& frm, const char* name) { return frm.findChild<QPushButton*>(name); }
QCheckBox* Check(TfrmSettings& frm) { return frm.findChild<QCheckBox*>("cbWritePlaylist"); }
QComboBox* Profiles(TfrmSettings& frm) { return frm.findChild<QComboBox*>("cbTargetPlays"); }
QComboBox* PlayOrder(TfrmSettings& frm) { return frm.findChild<QComboBox*>("cbPlayOrder"); }

// The Play_Order line of the ini file, or "none".
std::string PlayOrderLine(const std::string& iniPath) {
    // Reads the file as plain text and not through TSettings, so a test sees what is really on
    // disk, including a line written double.
    const std::string text = testsupport::ReadFile(iniPath);
    const std::size_t at = text.find("Play_Order");
    if (at == std::string::npos) return "none";
    // A second line for the same key would be hidden by looking at the first alone. The word
    // "twice" matches no expected value, so the comparison in the test fails.
    if (text.find("Play_Order", at + 1) != std::string::npos) return "twice";
    // Cuts from the key up to the line's end, leaving the newline out: "Play_Order=random\n" gives
    // "Play_Order=random". On a last line with no newline, find returns npos and substr stops at
    // the end of the text.
    return text.substr(at, text.find('\n', at) - at);
}

// The kinds of the recorded dialogs, in the order they were raised. Comparing the whole vector
// checks their number, order and kind at once, and it cannot index past the end of an empty record
// as Calls()[0] would.
std::vector<dialogs::Kind> Kinds() {
    std::vector<dialogs::Kind> out;
    for (const auto& c : dialogs::Calls()) out.push_back(c.Type);
    return out;
}
}  // namespace

// Each private slot is run by QtTest as a test of its own, and a slot ending in _data supplies the
// rows for the slot of the same name without that ending. A failed QVERIFY or QCOMPARE returns
// from the function it stands in, so whatever must be undone afterwards has to be left to cleanup
// or to a destructor.
class TestSettingsWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::TempDir> dir;
    // Path of the file inside dir, set anew by init. Tests that need other contents overwrite the
    // file before they build their window.
    std::string ini;

    // The window as the main window shows it, over settings read from a
    // fresh ini file.
    struct Shown {
        // Declared before the window because the window is given a pointer to it. Members are
        // destroyed in reverse order, so the window goes first and its settings outlive it.
        TSettings settings;
        TfrmSettings frm;
        explicit Shown(const std::string& iniPath) : settings(iniPath) {
            // The settings come before show, so the first showing already has the values of the
            // ini file to display.
            frm.SetSettings(&settings);
            frm.show();
        }
    };

private slots:
    // Runs before every test and before every data row, so no row sees a file that another one
    // saved.
    void init() {
        // Tests expect an empty dialog record at their start, and this is the one dialogs call
        // made for them here. Within a test the record keeps growing, hence the ClearCalls between
        // rounds.
        dialogs::SetTestMode(true);
        dir = std::make_unique<testsupport::TempDir>();
        ini = *dir / "Trackferry.ini";
        testsupport::WriteFile(ini, kIni);
    }
    // Runs after a failed test as well, so the folder object does not live on into the next one.
    void cleanup() { dir.reset(); }

    // With a profile that converts and the default filter, the box shows
    // the list in force; Default shows it again. What the user types is his
    // filter from then on and holds with the profile; what was only shown
    // is never saved as his.
    void theFilterBoxShowsTheListInForce() {
        // The stored filter is the same text that Default gives with no profile set, and car is a
        // profile that converts. The box is therefore expected to show another list, one starting
        // with .aac, while the file keeps its own.
        testsupport::WriteFile(ini, "[Trackferry]\nFilter_Files=.mp3;.wma;.wav;.ogg\nProfile=car\n");
        Shown w(ini);
        QVERIFY(w.settings.ProfileConverts());
        QVERIFY2(Edit(w.frm)->text().startsWith(".aac;"), qPrintable(Edit(w.frm)->text()));
        Check(w.frm)->click();  // a change elsewhere, saved
        QTest::mouseClick(Button(w.frm, "btnSave"), Qt::LeftButton);
        // The save was for the check box alone. Had the displayed list been saved along with it,
        // the filter would now count as the user's and the .aac list would stand in the file.
        QVERIFY(!w.settings.IsUserFilter());
        QVERIFY(testsupport::ReadFile(ini).find("Filter_Files=.mp3;.wma;.wav;.ogg") != std::string::npos);

        Edit(w.frm)->setFocus();
        // Selecting everything makes the first typed character replace the shown list, so .flac
        // becomes the whole filter.
        Edit(w.frm)->selectAll();
        QTest::keyClicks(Edit(w.frm), ".flac");
        QTest::mouseClick(Button(w.frm, "btnSave"), Qt::LeftButton);
        QVERIFY(w.settings.IsUserFilter());
        // With .flac as the user's filter, .opus is not accepted although the profile converts,
        // and it is reported as passed over. After Default below, the same extension is accepted
        // again.
        QVERIFY(!w.settings.IsAccepted(".opus"));
        QVERIFY(w.settings.IsPassedOver(".opus"));
        QVERIFY(testsupport::ReadFile(ini).find("Filter_Files=.flac") != std::string::npos);

        QTest::mouseClick(Button(w.frm, "btnDefault"), Qt::LeftButton);
        QVERIFY2(Edit(w.frm)->text().startsWith(".aac;"), qPrintable(Edit(w.frm)->text()));
        // No Save comes before this check: Default changes the settings in memory at once, unlike
        // typing, which waits for Save.
        QVERIFY(!w.settings.IsUserFilter());
        QVERIFY(w.settings.IsAccepted(".opus"));
    }

    void startsCleanWithTheSettingsText() {
        TfrmSettings frm;
        QCOMPARE(frm.windowTitle(), QString("Settings"));
        QCOMPARE(Button(frm, "btnDefault")->text(), QString("Default"));
        QCOMPARE(Button(frm, "btnSave")->text(), QString("Save"));
        QCOMPARE(Button(frm, "btnClose")->text(), QString("Close"));
        // A window without settings has to be usable too: it shows an empty box and offers nothing
        // to save.
        QCOMPARE(Edit(frm)->text(), QString());
        QVERIFY(!Button(frm, "btnSave")->isEnabled());

        TSettings settings(ini);
        // Only the file at ini holds .mp3;.flac, so the text compared below tells which of the two
        // settings objects the window took.
        TSettings other(*dir / "other.ini");
        frm.SetSettings(&settings);
        frm.SetSettings(&other);  // ignored: the first one stays
        frm.show();
        QCOMPARE(Edit(frm)->text(), QString(".mp3;.flac"));
        QVERIFY(!frm.IsDirty());
    }

    void keysThatMakeItDirty_data() {
        // A column's type must be known to Qt's meta-type system, which is what the declarations
        // at the top of the file are for.
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("mods");
        QTest::addColumn<bool>("dirty");
        // Typed as the flags and not as the single enum value. QtTest checks each value streamed
        // into a row against its column's type, and Qt::NoModifier alone has another type. The
        // casts in the rows below are there for the same reason.
        const Qt::KeyboardModifiers none = Qt::NoModifier;
        QTest::newRow("letter") << Qt::Key_A << none << true;
        QTest::newRow("semicolon") << Qt::Key_Semicolon << none << true;
        QTest::newRow("space") << Qt::Key_Space << none << true;
        QTest::newRow("Backspace") << Qt::Key_Backspace << none << true;
        QTest::newRow("Delete") << Qt::Key_Delete << none << true;
        QTest::newRow("Shift+Delete") << Qt::Key_Delete << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
        // Copying changes no text and still marks the window dirty: what counts is the key
        // pressed, not whether the text differs afterwards.
        QTest::newRow("Ctrl+C") << Qt::Key_C << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
        QTest::newRow("Ctrl+V") << Qt::Key_V << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
        // From here on come keys that must leave the window clean: moving the cursor, selecting
        // with Shift, a function key and a letter held with Alt.
        QTest::newRow("Left") << Qt::Key_Left << none << false;
        QTest::newRow("Right") << Qt::Key_Right << none << false;
        QTest::newRow("Shift+Left") << Qt::Key_Left << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
        QTest::newRow("Home") << Qt::Key_Home << none << false;
        QTest::newRow("End") << Qt::Key_End << none << false;
        QTest::newRow("F2") << Qt::Key_F2 << none << false;
        QTest::newRow("Alt+A") << Qt::Key_A << Qt::KeyboardModifiers(Qt::AltModifier) << false;
    }
    void keysThatMakeItDirty() {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, mods);
        QFETCH(bool, dirty);
        // A new window for each row, since a dirty mark left by one key would hide the result of
        // the next.
        Shown w(ini);
        QTest::keyClick(Edit(w.frm), key, mods);
        QCOMPARE(w.frm.IsDirty(), dirty);
        // The Save button has to follow the dirty mark both ways, so one expected value serves for
        // both checks.
        QCOMPARE(Button(w.frm, "btnSave")->isEnabled(), dirty);
        QVERIFY(w.frm.isVisible());  // none of these closes the window
        QVERIFY(dialogs::Calls().empty());
    }

    void editingWithoutKeysLeavesItClean() {
        Shown w(ini);
        // setText changes the box without any key event. The window stays clean, so the close
        // below goes through with no question, even though the text is different from the stored
        // one.
        Edit(w.frm)->setText("changed by the context menu");
        QVERIFY(!w.frm.IsDirty());
        w.frm.close();
        QVERIFY(dialogs::Calls().empty());
    }

    void enterClosesAndAsksWhenDirty() {
        {
            // The braces destroy this window before the second one is opened on the same file. The
            // record is still empty at that point, so the count of one further down belongs to the
            // second window.
            Shown w(ini);
            QTest::keyClick(Edit(w.frm), Qt::Key_Return);  // clean: closes without a question
            QVERIFY(!w.frm.isVisible());
            QVERIFY(dialogs::Calls().empty());
        }
        Shown w(ini);
        QTest::keyClicks(Edit(w.frm), ";.ogg");
        // Queued ahead of the key press because Return asks and gets its answer before keyClick
        // comes back.
        dialogs::QueueAnswer(false);
        QTest::keyClick(Edit(w.frm), Qt::Key_Return);
        QVERIFY(!w.frm.isVisible());
        QCOMPARE(dialogs::Calls().size(), size_t(1));
        QCOMPARE(dialogs::Calls()[0].Type, dialogs::Kind::Confirm);
        QCOMPARE(dialogs::Calls()[0].Caption, QString("Confirm"));
        QCOMPARE(dialogs::Calls()[0].Text, QString("Save changes?"));
        // Return closes and does not save by itself: after No, the typed .ogg must not have
        // reached the file.
        QCOMPARE(testsupport::ReadFile(ini), std::string(kIni));
    }

    void defaultCloseNoKeepsTheFile() {
        Shown w(ini);
        QTest::mouseClick(Button(w.frm, "btnDefault"), Qt::LeftButton);
        // The ini file held .mp3;.flac, so the button has visibly replaced the text, and Save is
        // enabled without any key having been pressed in the box.
        QCOMPARE(Edit(w.frm)->text(), QString(".mp3;.wma;.wav;.ogg"));
        QVERIFY(Button(w.frm, "btnSave")->isEnabled());
        dialogs::QueueAnswer(false);
        QTest::mouseClick(Button(w.frm, "btnClose"), Qt::LeftButton);
        QCOMPARE(Kinds(), std::vector<dialogs::Kind>{dialogs::Kind::Confirm});
        QVERIFY(!w.frm.isVisible());
        // The default is in effect for this run; the file keeps the old text.
        QCOMPARE(testsupport::ReadFile(ini), std::string(kIni));
        // No keeps the default out of the file but does not take it back in memory: .wma is now
        // accepted and .flac, which stands in the file, is not. An edit that was typed fares
        // otherwise, see noDropsTheEditOnReopening.
        QVERIFY(w.settings.IsAccepted(".wma"));
        QVERIFY(!w.settings.IsAccepted(".flac"));
        w.frm.show();
        QCOMPARE(Edit(w.frm)->text(), QString(".mp3;.wma;.wav;.ogg"));
        // The new showing starts clean although memory and file now differ, so the mark does not
        // come from comparing the two.
        QVERIFY(!w.frm.IsDirty());
    }

    void defaultAsksEvenWhenNothingChanged() {
        // The file already holds the default filter, so pressing Default leaves the text as it
        // was. The press alone has to bring up the question.
        testsupport::WriteFile(ini, "[Trackferry]\nFilter_Files=.mp3;.wma;.wav;.ogg\n");
        Shown w(ini);
        QTest::mouseClick(Button(w.frm, "btnDefault"), Qt::LeftButton);
        dialogs::QueueAnswer(false);
        w.frm.close();  // the title bar's close box
        QCOMPARE(Kinds(), std::vector<dialogs::Kind>{dialogs::Kind::Confirm});
    }

    void yesOnClosingSaves() {
        Shown w(ini);
        // Puts the cursor at the end and drops any selection, so the keys add to the text instead
        // of replacing it. The full string expected below depends on this.
        Edit(w.frm)->end(false);
        QTest::keyClicks(Edit(w.frm), ";.OGG");
        dialogs::QueueAnswer(true);
        w.frm.close();
        QVERIFY(!w.frm.isVisible());
        // Typed as .OGG and accepted as .ogg: the match ignores case, while the text itself is
        // stored with the capitals the user typed.
        QVERIFY(w.settings.IsAccepted(".ogg"));
        // A second object reads the file from the start, which proves the value was written and
        // not merely held in w.settings.
        TSettings reread(ini);
        QCOMPARE(reread.GetFilterText(), std::string(".mp3;.flac;.OGG"));
    }

    void noDropsTheEditOnReopening() {
        Shown w(ini);
        QTest::keyClicks(Edit(w.frm), "x");
        dialogs::QueueAnswer(false);
        w.frm.close();
        w.frm.show();
        // The reopened window takes its text from the settings again. The typed x never got there,
        // because typing alone does not touch them.
        QCOMPARE(Edit(w.frm)->text(), QString(".mp3;.flac"));
        QVERIFY(!Button(w.frm, "btnSave")->isEnabled());
        QCOMPARE(w.settings.GetFilterText(), std::string(".mp3;.flac"));
    }

    void saveWritesAndLeavesItClean() {
        Shown w(ini);
        Edit(w.frm)->selectAll();
        // Typed out of order and with a blank after the comma, so that the two comparisons below
        // differ: the list comes back parsed as .mp3, .ogg, the text exactly as written.
        QTest::keyClicks(Edit(w.frm), ".ogg, .mp3");
        QTest::mouseClick(Button(w.frm, "btnSave"), Qt::LeftButton);
        QVERIFY(!w.frm.IsDirty());
        QVERIFY(!Button(w.frm, "btnSave")->isEnabled());
        // A disabled button cannot keep the focus, and Save has just become disabled, so the focus
        // is expected on Close.
        QCOMPARE(w.frm.focusWidget(), Button(w.frm, "btnClose"));
        // Kept as typed; a comma parts extensions as a semicolon does.
        QCOMPARE(w.settings.GetExtensions(), (std::vector<std::string>{".mp3", ".ogg"}));
        QCOMPARE(TSettings(ini).GetFilterText(), std::string(".ogg, .mp3"));
        w.frm.close();
        QVERIFY(dialogs::Calls().empty());
        QVERIFY(!w.frm.isVisible());
    }

    // A filter that would take no file at all (empty, or extensions without
    // their dot) is refused with a message; the window stays dirty and the
    // settings and the file keep the filter they had.
    void filterThatTakesNothingIsRefused() {
        for (const char* typed : {"", "mp3, flac"}) {
            // The No given at the end of the round before has left a Confirm in the record, which
            // would spoil this round's comparison.
            dialogs::ClearCalls();
            Shown w(ini);
            Edit(w.frm)->selectAll();
            // Empties the selected text by a key press, so the window is dirty even in the round
            // that types nothing more. In the other round mp3, flac is then typed into the empty
            // box.
            QTest::keyClick(Edit(w.frm), Qt::Key_Backspace);
            QTest::keyClicks(Edit(w.frm), typed);
            QTest::mouseClick(Button(w.frm, "btnSave"), Qt::LeftButton);
            // Exactly one dialog: the refused save shows its message and asks nothing.
            QCOMPARE(Kinds(), std::vector<dialogs::Kind>{dialogs::Kind::Error});
            QCOMPARE(dialogs::Calls()[0].Text, QString("This filter accepts no file. Write each extension with its "
                                                       "dot, separated by semicolons: .mp3;.flac"));
            QVERIFY(w.frm.IsDirty());
            QCOMPARE(w.settings.GetFilterText(), std::string(".mp3;.flac"));
            QCOMPARE(testsupport::ReadFile(ini), std::string(kIni));
            // The window is still dirty after the refusal, so closing it asks, and the answer must
            // be ready.
            dialogs::QueueAnswer(false);
            w.frm.close();
        }
    }

    // Esc closes the window as Close does: at once when nothing changed,
    // with the question when something did.
    void escapeClosesTheWindow() {
        {
            Shown w(ini);
            QTest::keyClick(Edit(w.frm), Qt::Key_Escape);
            QVERIFY(!w.frm.isVisible());
            QVERIFY(dialogs::Calls().empty());
        }
        Shown w(ini);
        QTest::keyClicks(Edit(w.frm), ";.ogg");
        // Yes this time, where the test for Return answers No, so that between them both outcomes
        // of a key that closes are covered.
        dialogs::QueueAnswer(true);
        QTest::keyClick(Edit(w.frm), Qt::Key_Escape);
        QVERIFY(!w.frm.isVisible());
        QCOMPARE(Kinds(), std::vector<dialogs::Kind>{dialogs::Kind::Confirm});
        QCOMPARE(TSettings(ini).GetFilterText(), Edit(w.frm)->text().toStdString());
        // Just .ogg is expected, without .mp3 and .flac: here the keys replaced the old text. The
        // comparison before this one therefore takes the box's own text as its measure and not a
        // fixed string.
        QCOMPARE(TSettings(ini).GetExtensions(), std::vector<std::string>{".ogg"});
    }

    void failedSaveIsShownAndStaysDirty() {
        // A folder that does not exist: the ini file cannot be written.
        const std::string unwritable = *dir / "missing/Trackferry.ini";
        TSettings settings(unwritable, false);
        TfrmSettings frm;
        frm.SetSettings(&settings);
        frm.show();
        QTest::keyClicks(Edit(frm), ".abc");  // a filter that takes a file: only the write fails
        QTest::mouseClick(Button(frm, "btnSave"), Qt::LeftButton);
        QCOMPARE(Kinds(), std::vector<dialogs::Kind>{dialogs::Kind::Error});
        // The message has to name the very path that could not be written.
        QCOMPARE(dialogs::Calls()[0].Text, QString::fromStdString("Unable to write to " + unwritable));
        QVERIFY(frm.IsDirty());
        QVERIFY(Button(frm, "btnSave")->isEnabled());

        // Yes on closing fails the same way and keeps the window open.
        dialogs::ClearCalls();
        // Yes leads to a save, the save fails, and the close is called off. That gives Confirm
        // first and Error second, and the edit is still there for another try.
        dialogs::QueueAnswer(true);
        frm.close();
        QCOMPARE(Kinds(), (std::vector<dialogs::Kind>{dialogs::Kind::Confirm, dialogs::Kind::Error}));
        QVERIFY(frm.isVisible());
        QVERIFY(frm.IsDirty());

        dialogs::ClearCalls();
        // No needs no write, so it is the way out when the file cannot be saved.
        dialogs::QueueAnswer(false);
        frm.close();
        QCOMPARE(Kinds(), std::vector<dialogs::Kind>{dialogs::Kind::Confirm});
        QVERIFY(!frm.isVisible());
        // Neither attempt may have created the missing folder and put a file in it.
        QVERIFY(!std::filesystem::exists(unwritable));
    }

    void modalShowingAsTheMainWindowDoes() {
        TSettings settings(ini);
        TfrmSettings frm;
        frm.SetSettings(&settings);
        // Both rounds use the same window object, as repeated openings would. The first answers No
        // and the second Yes.
        for (const char* typed : {"unsaved", "saved"}) {
            QString shownText;
            // Has to be set up before exec, which does not return until the window is closed. The
            // timer fires inside exec's own event loop, and its keys are what close the window.
            // The locals captured by reference are still alive then.
            QTimer::singleShot(0, &frm, [&] {
                shownText = Edit(frm)->text();
                QTest::keyClicks(frm.focusWidget(), typed);  // the edit box has the focus
                // Made into a QString so that the characters are compared. Two char pointers would
                // be compared by address.
                dialogs::QueueAnswer(QString(typed) == "saved");
                // Key_Enter is the one on the number pad; the other tests press Key_Return. Both
                // have to close the window.
                QTest::keyClick(frm.focusWidget(), Qt::Key_Enter);
            });
            frm.exec();
            // Compared out here because a failed QCOMPARE inside the lambda would leave only the
            // lambda. In the second round this also shows that the word unsaved from the first is
            // gone.
            QCOMPARE(shownText, QString(".mp3;.flac"));
        }
        QCOMPARE(Kinds(), (std::vector<dialogs::Kind>{dialogs::Kind::Confirm, dialogs::Kind::Confirm}));
        // The second round's keys were added behind the stored text, so .mp3;.flac and saved run
        // together. The name is odd but has its dot, so the filter is not refused.
        QCOMPARE(QString::fromStdString(TSettings(ini).GetFilterText()), QString(".mp3;.flacsaved"));
    }

    void opensCentredOnTheScreen() {
        QWidget main;
        // A small parent in the corner of the screen, with its centre at 59,39. A window centred
        // on its parent instead of the screen would end up far from the expected point.
        main.setGeometry(0, 0, 120, 80);
        main.show();
        TfrmSettings frm(&main);
        frm.show();
        QCOMPARE(frm.frameGeometry().center(), frm.screen()->availableGeometry().center());
        // Three rows higher than before the target's profile, the play
        // order and the levelling were settings.
        QCOMPARE(frm.size(), QSize(354, 179));
    }

    void playlistCheckBoxSitsBelowTheFilter() {
        Shown w(ini);
        QCheckBox* box = Check(w.frm);
        QVERIFY(box != nullptr);
        QCOMPARE(box->text(), QString("Write a playlist on the target"));
        QVERIFY(!box->isChecked());  // no key in the ini: off
        const QRect edit = Edit(w.frm)->geometry(), check = box->geometry();
        QVERIFY(check.top() >= edit.bottom());
        QCOMPARE(check.left(), edit.left());
        QVERIFY(check.bottom() <= Button(w.frm, "btnSave")->geometry().top());
        // The size hint is the room the box needs for its mark and its whole text. A narrower box
        // would cut the text off even though the position checks pass.
        QVERIFY(box->sizeHint().width() <= check.width());  // the whole text shows
        QVERIFY(check.left() + box->sizeHint().width() <= w.frm.width());
        // Tab goes edit box, check box, Default, Save, Close.
        QCOMPARE(Edit(w.frm)->nextInFocusChain(), box);
        // The chain only says which widget comes next; a real Tab also shows that the window lets
        // the key move the focus and that each stop accepts it.
        QTest::keyClick(Edit(w.frm), Qt::Key_Tab);
        QCOMPARE(w.frm.focusWidget(), box);
        QTest::keyClick(box, Qt::Key_Tab);
        QCOMPARE(w.frm.focusWidget(), Button(w.frm, "btnDefault"));
    }

    void playlistCheckBoxFollowsTheSaveRules_data() {
        // The same checks run for the mouse and for the keyboard, as the dirty mark must not
        // depend on which of them ticked the box.
        QTest::addColumn<bool>("bySpace");
        QTest::newRow("click") << false;
        QTest::newRow("Space") << true;
    }
    void playlistCheckBoxFollowsTheSaveRules() {
        QFETCH(bool, bySpace);
        Shown w(ini);
        QCheckBox* box = Check(w.frm);
        if (bySpace) {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Space);
        } else {
            QTest::mouseClick(box, Qt::LeftButton);
        }
        QVERIFY(box->isChecked());
        QVERIFY(w.frm.IsDirty());
        QVERIFY(Button(w.frm, "btnSave")->isEnabled());
        // Not in effect, and not written, until saved.
        QVERIFY(!w.settings.GetWritePlaylist());
        QCOMPARE(testsupport::ReadFile(ini), std::string(kIni));

        QTest::mouseClick(Button(w.frm, "btnSave"), Qt::LeftButton);
        QVERIFY(!w.frm.IsDirty());
        QVERIFY(w.settings.GetWritePlaylist());
        QVERIFY(TSettings(ini).GetWritePlaylist());
        // The save that adds the playlist setting must carry the filter through unchanged.
        QCOMPARE(TSettings(ini).GetFilterText(), std::string(".mp3;.flac"));
        w.frm.close();
        QVERIFY(dialogs::Calls().empty());
        w.frm.show();
        QVERIFY(Check(w.frm)->isChecked());
    }

    void playlistCheckBoxNoAndYesOnClosing() {
        {
            Shown w(ini);
            QTest::mouseClick(Check(w.frm), Qt::LeftButton);
            dialogs::QueueAnswer(false);
            QTest::mouseClick(Button(w.frm, "btnClose"), Qt::LeftButton);
            QCOMPARE(Kinds(), std::vector<dialogs::Kind>{dialogs::Kind::Confirm});
            QVERIFY(!w.frm.isVisible());
            // No key is made in an ini that had none, and the edit is dropped.
            QCOMPARE(testsupport::ReadFile(ini), std::string(kIni));
            QVERIFY(!w.settings.GetWritePlaylist());
            w.frm.show();
            QVERIFY(!Check(w.frm)->isChecked());
            QVERIFY(!w.frm.IsDirty());
        }
        dialogs::ClearCalls();
        // The opposite direction: the setting is on in the file, the click turns it off, and Yes
        // has to store that. A save that wrote only ticked boxes would leave the old 1 in place.
        testsupport::WriteFile(ini, "[Trackferry]\nFilter_Files=.mp3\nWrite_Playlist=1\n");
        Shown w(ini);
        QVERIFY(Check(w.frm)->isChecked());
        QTest::mouseClick(Check(w.frm), Qt::LeftButton);
        dialogs::QueueAnswer(true);
        w.frm.close();
        QCOMPARE(Kinds(), std::vector<dialogs::Kind>{dialogs::Kind::Confirm});
        QVERIFY(!w.settings.GetWritePlaylist());
        QVERIFY(!TSettings(ini).GetWritePlaylist());
    }

    void defaultLeavesThePlaylistCheckBoxAndThePlayOrder() {
        // None of the three values is the one Default or an empty file would give, so a reset
        // reaching past the filter shows up in the checks.
        testsupport::WriteFile(ini, "[Trackferry]\nFilter_Files=.mp3\nWrite_Playlist=1\nPlay_Order=shuffled\n");
        Shown w(ini);
        QTest::mouseClick(Button(w.frm, "btnDefault"), Qt::LeftButton);
        QCOMPARE(Edit(w.frm)->text(), QString(".mp3;.wma;.wav;.ogg"));
        QVERIFY(Check(w.frm)->isChecked());
        QVERIFY(w.settings.GetWritePlaylist());
        QCOMPARE(PlayOrder(w.frm)->currentText(), QString("Shuffled once"));
        QCOMPARE(w.settings.GetPlayOrder(), std::string("shuffled"));
    }

    // "Target plays:" offers the built-in profiles and the user's own; the
    // choice is in effect and written as Profile= only once saved, and the
    // key is not made by saving something else.
    void targetPlaysOffersTheProfilesAndIsWrittenOnceChosen() {
        // Set before any window is made, so that the list of the user's own profiles is read from
        // the temporary folder and does not depend on the machine's user.
        testsupport::EnvGuard config("XDG_CONFIG_HOME", (*dir / "config").c_str());
        // This one must be a profile that loads, because it is chosen and saved further down and
        // Save refuses one that does not. The text file beside it must not be offered at all.
        testsupport::WriteFile(*dir / "config/trackferry/profiles/stereo.ini", "[Convert]\nBitrate = 256\n");
        testsupport::WriteFile(*dir / "config/trackferry/profiles/notes.txt", "not a profile\n");
        {
            Shown w(ini);
            QCOMPARE(w.frm.findChild<QLabel*>("lblTargetPlays")->text(), QString("Target plays:"));
            QComboBox* choice = Profiles(w.frm);
            QStringList offered;
            for (int i = 0; i < choice->count(); ++i) offered << choice->itemText(i);
            QCOMPARE(offered, QStringList({"copy", "car", "phone", "stereo"}));
            QCOMPARE(choice->currentText(), QString("copy"));
            // Another setting saved: no Profile= line appears.
            QTest::keyClick(Edit(w.frm), Qt::Key_End);
            // The End key before this has put the cursor behind the stored text, so the filter
            // becomes .mp3;.flac;.ogg.
            QTest::keyClicks(Edit(w.frm), ";.ogg");
            QTest::mouseClick(Button(w.frm, "btnSave"), Qt::LeftButton);
            QCOMPARE(QString::fromStdString(TSettings(ini).GetFilterText()), QString(".mp3;.flac;.ogg"));
            // Looks for the bare word anywhere in the file, so a line with an empty value would be
            // caught as well.
            QVERIFY(testsupport::ReadFile(ini).find("Profile") == std::string::npos);

            choice->setFocus();
            // Three steps down from copy: car, phone, stereo.
            for (int i = 0; i < 3; ++i) QTest::keyClick(choice, Qt::Key_Down);
            QCOMPARE(choice->currentText(), QString("stereo"));
            QVERIFY(w.frm.IsDirty());
            QCOMPARE(w.settings.GetProfile(), std::string("copy"));
            QTest::mouseClick(Button(w.frm, "btnSave"), Qt::LeftButton);
            QVERIFY(!w.frm.IsDirty());
            QCOMPARE(w.settings.GetProfile(), std::string("stereo"));
            QCOMPARE(TSettings(ini).GetProfile(), std::string("stereo"));
        }
        // The next showing starts on the saved choice.
        Shown w(ini);
        QCOMPARE(Profiles(w.frm)->currentText(), QString("stereo"));
        QVERIFY(!w.frm.IsDirty());
        QVERIFY(dialogs::Calls().empty());
    }

    // "Play order:" sits under "Target plays:", lined up with it, above the
    // filter; a list to choose from, never typed in.
    void playOrderRowSitsBelowTargetPlays() {
        Shown w(ini);
        auto* label = w.frm.findChild<QLabel*>("lblPlayOrder");
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), QString("Play order:"));
        QComboBox* order = PlayOrder(w.frm);
        // The buddy is the control that takes the focus when the label's shortcut is pressed, so
        // it ties this label to the right list.
        QCOMPARE(label->buddy(), order);
        QVERIFY(!order->isEditable());
        QStringList offered;
        for (int i = 0; i < order->count(); ++i) offered << order->itemText(i);
        QCOMPARE(offered, QStringList({"As the profile says", "As listed", "Shuffled once", "By album and track",
                                     "In the sources' order"}));
        // QRect's bottom is the last pixel row inside the rectangle, top + height - 1. The strict
        // comparisons below therefore mean that the rows do not share even one pixel row.
        const QRect profiles = Profiles(w.frm)->geometry(), row = order->geometry(), edit = Edit(w.frm)->geometry();
        QVERIFY(row.top() > profiles.bottom());
        QVERIFY(row.bottom() < edit.top());
        QCOMPARE(row.left(), profiles.left());
        QCOMPARE(row.right(), profiles.right());
        QCOMPARE(label->x(), w.frm.findChild<QLabel*>("lblTargetPlays")->x());
        // Label and list stand on one line when their vertical spans overlap, which holds when
        // each starts before the other ends. With a list from 40 to 60 and a label from 43 to 57,
        // 57 >= 40 and 43 <= 60.
        QVERIFY(label->geometry().bottom() >= row.top() && label->geometry().top() <= row.bottom());
        // Tab goes profile, play order, levelling, edit box.
        Profiles(w.frm)->setFocus();
        QTest::keyClick(w.frm.focusWidget(), Qt::Key_Tab);
        QCOMPARE(w.frm.focusWidget(), order);
        QTest::keyClick(order, Qt::Key_Tab);
        QCOMPARE(w.frm.focusWidget(), w.frm.findChild<QComboBox*>("cbLevel"));
        QTest::keyClick(w.frm.focusWidget(), Qt::Key_Tab);
        QCOMPARE(w.frm.focusWidget(), Edit(w.frm));
    }

    // "Even loudness:" below the play order: the ini's Level shown (one not
    // known as the profile's), kept as it is while the row is left alone,
    // and written as Level= only once chosen and saved.
    void levelRowShowsTheIniAndIsWrittenOnlyOnceChosen() {
        // A value that is none of the known ones, so the row has to show its first item without
        // losing what the file says.
        testsupport::WriteFile(ini, "[Trackferry]\nFilter_Files=.mp3\nLevel=loud\n");
        {
            Shown w(ini);
            auto* label = w.frm.findChild<QLabel*>("lblLevel");
            auto* level = w.frm.findChild<QComboBox*>("cbLevel");
            QVERIFY(label != nullptr && level != nullptr);
            QCOMPARE(label->text(), QString("Even loudness:"));
            QCOMPARE(label->buddy(), level);
            QVERIFY(level->geometry().top() > PlayOrder(w.frm)->geometry().bottom());
            QVERIFY(level->geometry().bottom() < Edit(w.frm)->geometry().top());
            QStringList offered;
            for (int i = 0; i < level->count(); ++i) offered << level->itemText(i);
            QCOMPARE(offered, QStringList({"As the profile says", "Off: as mastered", "Each song alike",
                                         "Each album alike", "Albums alike when in order"}));
            QCOMPARE(level->currentText(), QString("As the profile says"));
            QTest::keyClick(Edit(w.frm), Qt::Key_End);
            QTest::keyClicks(Edit(w.frm), ";.ogg");
            QTest::mouseClick(Button(w.frm, "btnSave"), Qt::LeftButton);
            // The row shows the first item while the file says loud. Writing back what is shown
            // would have overwritten it, so only a row the user has changed may be written.
            QCOMPARE(TSettings(ini).GetLevel(), std::string("loud"));  // left alone: kept

            level->setFocus();
            // One step down from the first item, where the unknown value had put the list.
            QTest::keyClick(level, Qt::Key_Down);
            QCOMPARE(level->currentText(), QString("Off: as mastered"));
            QVERIFY(w.frm.IsDirty());
            QCOMPARE(TSettings(ini).GetLevel(), std::string("loud"));  // not before Save
            QTest::mouseClick(Button(w.frm, "btnSave"), Qt::LeftButton);
            QCOMPARE(TSettings(ini).GetLevel(), std::string("off"));
        }
        // A new window and new settings, so the choice can only have come from the file.
        Shown again(ini);
        QCOMPARE(again.frm.findChild<QComboBox*>("cbLevel")->currentText(), QString("Off: as mastered"));
    }

    // The row shows the ini's play order; one it does not know shows as the
    // profile's and stays in the file while the row is left alone. Saving
    // another setting makes no Play_Order line.
    void playOrderShowsTheIniAndIsKeptUnlessChosen_data() {
        // Here "none" stands for leaving the key out, and an empty string for a key with nothing
        // behind it. Both show the same item, but the file must keep its form in each case.
        QTest::addColumn<QString>("stored");  // "none": no key
        QTest::addColumn<QString>("shown");
        QTest::newRow("no key") << "none" << "As the profile says";
        QTest::newRow("empty") << "" << "As the profile says";
        QTest::newRow("list") << "list" << "As listed";
        QTest::newRow("shuffled") << "shuffled" << "Shuffled once";
        QTest::newRow("album-track") << "album-track" << "By album and track";
        QTest::newRow("source") << "source" << "In the sources' order";
        QTest::newRow("not known") << "random" << "As the profile says";
        // Values are compared with their case: Shuffled is not shuffled, and so counts as unknown.
        QTest::newRow("another case") << "Shuffled" << "As the profile says";
    }
    void playOrderShowsTheIniAndIsKeptUnlessChosen() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        std::string text = "[Trackferry]\nFilter_Files=.mp3\n";
        if (stored != "none") text += "Play_Order=" + stored.toStdString() + "\n";
        testsupport::WriteFile(ini, text);
        // Taken before the window opens, to be compared after the save. With no key it is "none"
        // both times; a line added, changed or doubled makes the two differ.
        const std::string line = PlayOrderLine(ini);
        Shown w(ini);
        QCOMPARE(PlayOrder(w.frm)->currentText(), shown);
        QVERIFY(!w.frm.IsDirty());

        QTest::keyClick(Edit(w.frm), Qt::Key_End);
        QTest::keyClicks(Edit(w.frm), ";.ogg");
        QTest::mouseClick(Button(w.frm, "btnSave"), Qt::LeftButton);
        QVERIFY(dialogs::Calls().empty());
        QCOMPARE(TSettings(ini).GetFilterText(), std::string(".mp3;.ogg"));
        QCOMPARE(PlayOrderLine(ini), line);
        // The settings hand out the stored text even when it is unknown, random for instance, and
        // an empty string when there is no key.
        QCOMPARE(QString::fromStdString(w.settings.GetPlayOrder()), stored == "none" ? QString() : stored);
    }

    // Each item chosen (by the keyboard, as the list's arrows do) marks the
    // window dirty, is in effect only once saved, by Save or by Yes on
    // closing, and is written as Play_Order=; the next showing starts on it.
    // Chosen over a value not known, the choice replaces it.
    void aPlayOrderChosenIsWrittenOnceSaved_data() {
        // The item's place in the list, counted from 0; stored is the text expected in the file
        // after the save.
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("byClosing");
        // Choosing the first item is a real choice as well: the line stays, with nothing behind
        // the equals sign, in place of the unknown value.
        QTest::newRow("as the profile says") << 0 << "" << false;
        QTest::newRow("as listed") << 1 << "list" << false;
        QTest::newRow("shuffled once") << 2 << "shuffled" << true;
        QTest::newRow("by album and track") << 3 << "album-track" << false;
        QTest::newRow("by album and track, Yes on closing") << 3 << "album-track" << true;
    }
    void aPlayOrderChosenIsWrittenOnceSaved() {
        QFETCH(int, item);
        QFETCH(QString, stored);
        QFETCH(bool, byClosing);
        testsupport::WriteFile(ini, "[Trackferry]\nFilter_Files=.mp3\nPlay_Order=random\n");
        {
            Shown w(ini);
            QComboBox* order = PlayOrder(w.frm);
            order->setFocus();
            // The unknown value has put the list on item 0, so a test of item 0 must move away and
            // come back for it to count as chosen. From the last of five items, at 4, item 3 takes
            // one step up and item 0 takes four.
            QTest::keyClick(order, Qt::Key_End);
            for (int i = order->count() - 1; i > item; --i) QTest::keyClick(order, Qt::Key_Up);
            QCOMPARE(order->currentIndex(), item);
            QVERIFY(w.frm.IsDirty());
            QVERIFY(Button(w.frm, "btnSave")->isEnabled());
            // Stepping through the list has passed over other items, yet neither memory nor file
            // may have changed before the save.
            QCOMPARE(w.settings.GetPlayOrder(), std::string("random"));
            QCOMPARE(PlayOrderLine(ini), std::string("Play_Order=random"));
            if (byClosing) {
                dialogs::QueueAnswer(true);
                w.frm.close();
                QCOMPARE(Kinds(), std::vector<dialogs::Kind>{dialogs::Kind::Confirm});
            } else {
                QTest::mouseClick(Button(w.frm, "btnSave"), Qt::LeftButton);
                QVERIFY(dialogs::Calls().empty());
                QVERIFY(!w.frm.IsDirty());
            }
            QCOMPARE(QString::fromStdString(w.settings.GetPlayOrder()), stored);
            QCOMPARE(QString::fromStdString(PlayOrderLine(ini)), "Play_Order=" + stored);
            QCOMPARE(TSettings(ini).GetFilterText(), std::string(".mp3"));
        }
        Shown w(ini);
        QCOMPARE(PlayOrder(w.frm)->currentIndex(), item);
        QVERIFY(!w.frm.IsDirty());
    }

    // No on closing drops the choice: the settings and the file keep their
    // order, and the next showing shows it again.
    void aPlayOrderChosenThenNoIsDropped() {
        testsupport::WriteFile(ini, "[Trackferry]\nFilter_Files=.mp3\nPlay_Order=album-track\n");
        Shown w(ini);
        PlayOrder(w.frm)->setFocus();
        // Home goes to the first item, which is not the stored one, so this is a change the window
        // has to ask about.
        QTest::keyClick(PlayOrder(w.frm), Qt::Key_Home);
        QVERIFY(w.frm.IsDirty());
        dialogs::QueueAnswer(false);
        QTest::mouseClick(Button(w.frm, "btnClose"), Qt::LeftButton);
        QCOMPARE(Kinds(), std::vector<dialogs::Kind>{dialogs::Kind::Confirm});
        QCOMPARE(w.settings.GetPlayOrder(), std::string("album-track"));
        QCOMPARE(PlayOrderLine(ini), std::string("Play_Order=album-track"));
        w.frm.show();
        QCOMPARE(PlayOrder(w.frm)->currentText(), QString("By album and track"));
        QVERIFY(!w.frm.IsDirty());
    }

    // A profile typed in by its file is kept when the file is a good
    // profile; one that cannot be had is refused with its one error line
    // and nothing is saved.
    void aProfileFileTypedInIsCheckedBeforeItIsSaved() {
        // Keeps the lookup of a bare name such as nosuchname inside the temporary folder, where no
        // profile has that name.
        testsupport::EnvGuard config("XDG_CONFIG_HOME", (*dir / "config").c_str());
        const std::string bad = *dir / "bad.ini";
        testsupport::WriteFile(bad, "[Convert]\nBitrate = 193\n");
        const std::string good = *dir / "good.ini";
        testsupport::WriteFile(good, "[Convert]\nFormat = aac\n");
        // Three ways to fail: a file that is there but does not load, a path with no file, and a
        // bare name that is no profile.
        for (const std::string& typed : {bad, *dir / "missing.ini", std::string("nosuchname")}) {
            dialogs::ClearCalls();
            Shown w(ini);
            Profiles(w.frm)->setFocus();
            // This list can be typed in, so it has a line edit of its own. A list that cannot be
            // edited returns a null pointer here.
            Profiles(w.frm)->lineEdit()->selectAll();
            QTest::keyClicks(Profiles(w.frm)->lineEdit(), QString::fromStdString(typed));
            QVERIFY(w.frm.IsDirty());
            QTest::mouseClick(Button(w.frm, "btnSave"), Qt::LeftButton);
            QCOMPARE(Kinds(), std::vector<dialogs::Kind>{dialogs::Kind::Error});
            TProfile profile;
            std::string error;
            // Loads the profile once more to get the expected message, so the window has to show
            // the loader's own words and the wording is not repeated here. It also proves that the
            // input really does fail to load.
            QVERIFY(!LoadProfile(typed, profile, error));
            QCOMPARE(dialogs::Calls()[0].Text, QString::fromStdString(error));
            QVERIFY(w.frm.IsDirty());
            QCOMPARE(w.settings.GetProfile(), std::string("copy"));
            QCOMPARE(testsupport::ReadFile(ini), std::string(kIni));
            dialogs::QueueAnswer(false);
            w.frm.close();
        }
        dialogs::ClearCalls();
        Shown w(ini);
        Profiles(w.frm)->setFocus();
        Profiles(w.frm)->lineEdit()->selectAll();
        QTest::keyClicks(Profiles(w.frm)->lineEdit(), QString::fromStdString(good));
        QTest::mouseClick(Button(w.frm, "btnSave"), Qt::LeftButton);
        QVERIFY(dialogs::Calls().empty());
        // The profile is stored as the path that was typed, not as a name taken from it.
        QCOMPARE(TSettings(ini).GetProfile(), good);
    }

    // The label, the edit box, the check box and the buttons lie inside the
    // window, apart, whatever room the label's text takes in the font at hand.
    void everyControlLiesInsideTheWindow() {
        // The font belongs to the whole application, so it would carry over into later tests. The
        // destructor puts it back even when a failed check leaves the function early.
        const struct FontGuard {
            QFont saved = QApplication::font();
            ~FontGuard() { QApplication::setFont(saved); }
        } guard;
        for (const int pointSize : {0, 16}) {  // 0: the default font
            QFont font = guard.saved;
            // Skipped for 0, since Qt takes only point sizes above zero; the saved font is then
            // used as it is.
            if (pointSize > 0) font.setPointSize(pointSize);
            QApplication::setFont(font);
            // Made after the font is set, so the window is built with that font from the start. It
            // has no settings, which the positions do not need.
            TfrmSettings frm;
            frm.show();
            // Waits until the window is really on the screen before its geometry is measured.
            QVERIFY(QTest::qWaitForWindowExposed(&frm));
            QWidget* label = frm.findChild<QWidget*>("lblFilterFiles");
            QList<QWidget*> controls{label, Edit(frm), Check(frm), frm.findChild<QWidget*>("lblTargetPlays"),
                                     Profiles(frm), frm.findChild<QWidget*>("lblPlayOrder"), PlayOrder(frm)};
            for (const char* name : {"btnDefault", "btnSave", "btnClose"}) controls << Button(frm, name);
            // On failure the message gives the font size, the control and both sizes, as the
            // test's name alone would not say which control sticks out.
            for (QWidget* w : controls)
                QVERIFY2(frm.rect().contains(w->geometry()),
                         qPrintable(QString("%1pt: %2 at %3,%4 %5x%6 in a %7x%8 window")
                                        .arg(pointSize)
                                        .arg(w->objectName())
                                        .arg(w->x())
                                        .arg(w->y())
                                        .arg(w->width())
                                        .arg(w->height())
                                        .arg(frm.width())
                                        .arg(frm.height())));
            QVERIFY(!label->geometry().intersects(Edit(frm)->geometry()));
            QVERIFY(!frm.findChild<QWidget*>("lblPlayOrder")->geometry().intersects(PlayOrder(frm)->geometry()));
            // The longest item shows whole.
            QVERIFY(PlayOrder(frm)->sizeHint().width() <= PlayOrder(frm)->width());
            // The edit box takes the row's room, flush with the buttons.
            QCOMPARE(Edit(frm)->geometry().right(), Button(frm, "btnClose")->geometry().right());
            // A larger font may make the window grow, but it must not get smaller than this.
            QVERIFY(frm.width() >= 354 && frm.height() >= 74);
        }
    }
};

// Makes the main function with a QApplication, which widgets need, and runs the slots of the
// class. The moc file is included after it because the class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_MAIN(TestSettingsWindow)
#include "test_SettingsWindow.moc"
