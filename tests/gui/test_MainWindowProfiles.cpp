// The window with a target profile: the rows say what each file lands as,
// the status bar counts what lands, the copy window counts the conversions
// and the log names what each converted file became; with copy all of it
// stays as it was. A play order chosen in Settings is the copy's order.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include "AudioFixtures.h"
#include "SmallStick.h"
#include "core/audio/uMp3Gain.h"
#include "core/copy/uTargetRecord.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"
#include "test_MainWindowSupport.h"
#include "gui/uFileListModel.h"

using testsupport::TempDir;
using testsupport::TFixtureFormat;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

class TestMainWindowProfiles : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> work;
    std::unique_ptr<testsupport::EnvGuard> cacheHome;
    std::unique_ptr<testsupport::EnvGuard> configHome;

    // A FLAC the car cannot play and an MP3 it can, in list order.
    std::string Library() {
        std::filesystem::create_directories(*work / "music");
        testsupport::MakeAudio(*work / "music/a.flac", TFixtureFormat::Flac, {.Seconds = 3.0});
        testsupport::MakeAudio(*work / "music/b.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 1.0});
        return *work / "music";
    }
    static QString Landing(TRun& run, int row) {
        return run.List()->model()->index(row, 0).data(kLandingRole).toString();
    }
    // A row copied as it is shows its size.
    static bool IsSize(const QString& landing) {
        return QRegularExpression("^\\d+\\.\\d MB$").match(landing).hasMatch();
    }
    // Select Target `stick` (made here) and Copy Checked Files, through the
    // copy window, to its end without an error box.
    static void CopyCheckedFilesTo(TRun& run, const std::string& stick) {
        std::filesystem::create_directories(stick);
        dialogs::QueueAnswer(Q(stick));
        run.Trigger("mmSelectTarget");
        run.W().RunCopyWindow = true;
        run.Trigger("mmCopyCheckedFiles");
        QTRY_VERIFY_WITH_TIMEOUT(!run.Copy->isVisible(), 60000);
        QVERIFY2(run.Errors().isEmpty(), qPrintable(run.Errors().join('\n')));
    }
    static int RowOf(TRun& run, const char* name) {
        const QStringList rows = run.Rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].endsWith(name)) return i;
        return -1;
    }

private slots:
    void init() {
        work = std::make_unique<TempDir>();
        cacheHome = std::make_unique<testsupport::EnvGuard>("XDG_CACHE_HOME", (*work / "cache").c_str());
        configHome = std::make_unique<testsupport::EnvGuard>("XDG_CONFIG_HOME", (*work / "config").c_str());
    }
    void cleanup() {
        configHome.reset();
        cacheHome.reset();
        work.reset();
    }

    // Where the profile limits what the unit sees, the status bar counts the
    // checked files and the folders they fill against those limits; without
    // limits it shows nothing of the kind.
    void theStatusBarCountsWhatTheUnitSees() {
        std::filesystem::create_directories(*work / "music");
        const std::string bytes = testsupport::ReadFile(
            testsupport::MakeAudio(*work / "one.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 0.2}));
        for (int i = 0; i < 5; ++i) testsupport::WriteFile(*work / ("music/" + std::to_string(i) + ".mp3"), bytes + char('a' + i));
        testsupport::WriteFile(*work / "config/trackferry/profiles/small.ini",
                               "[Plays mp3]\n[Layout]\nFolder_Scheme = numbered\nSongs_Per_Folder = 2\n"
                               "Max_Folders = 3\nMax_Files = 6\n");
        // A unit that counts other files: the record and two parts of the playlist take three of its six.
        testsupport::WriteFile(
            *work / "config/trackferry/profiles/counted.ini",
            "[Plays mp3]\n[Layout]\nCounts_Other_Files = yes\nMax_Files = 6\nMax_Playlist_Entries = 2\n");
        for (const char* profile : {"small", "counted", "copy"}) {
            TempDir data;
            testsupport::WriteFile(data / "Trackferry.ini",
                                   std::string("[Trackferry]\nFilter_Files=.mp3\nProfile=") + profile + "\n");
            TRun run({*work / "music"}, data.path());
            run.Trigger("mmCheckAll");
            auto* unit = run.W().findChild<QLabel*>("sbUnit");
            QVERIFY(unit != nullptr);
            if (std::string(profile) == "copy") {
                QVERIFY(unit->isHidden());
                continue;
            }
            QVERIFY(!unit->isHidden());
            QCOMPARE(unit->text(), std::string(profile) == "small" ? QString("Files: 5 of 6  Folders: 3 of 3")
                                                                   : QString("Files: 5 of 3"));
        }
    }

    // From the load to the copy's summary, with and without a profile that
    // converts.
    void aFillShowsWhatLands_data() {
        QTest::addColumn<QString>("profile");
        QTest::newRow("copy") << "copy";
        QTest::newRow("car") << "car";
    }
    void aFillShowsWhatLands() {
        QFETCH(QString, profile);
        const bool converts = profile != "copy";
        const std::string music = Library();
        TempDir data;
        testsupport::WriteFile(data / "Trackferry.ini",
                               "[Trackferry]\nFilter_Files=.mp3;.flac\nProfile=" + profile.toStdString() + "\n");
        TRun run({music}, data.path());
        const int flac = RowOf(run, "a.flac");
        const int mp3 = RowOf(run, "b.mp3");
        QVERIFY(flac >= 0 && mp3 >= 0);
        auto* reading = run.W().findChild<QLabel*>("sbReading");
        if (converts) {
            QTRY_VERIFY_WITH_TIMEOUT(!Landing(run, flac).isEmpty() && reading->isHidden(), 20000);
            // The car levels: the loud tone is turned down.
            QVERIFY2(QRegularExpression("^→ MP3 192k, −\\d+\\.\\d dB, ≈ \\d+\\.\\d MB$").match(Landing(run, flac)).hasMatch(),
                     qPrintable(Landing(run, flac)));
        } else {
            // No reading was started, so nothing changes what the rows show later.
            auto* timer = run.W().findChild<QTimer*>("tmrReading");
            QVERIFY(timer != nullptr && !timer->isActive());
            QVERIFY2(IsSize(Landing(run, flac)), qPrintable(Landing(run, flac)));  // copied as it is: its size
            QVERIFY(!std::filesystem::exists(*work / "cache/trackferry"));
        }
        QVERIFY(reading->isHidden());
        // The car plays it as it is: with copy its size shows, the car levels its gain.
        if (converts)
            QVERIFY2(QRegularExpression("^→ −\\d+\\.\\d dB$").match(Landing(run, mp3)).hasMatch(), qPrintable(Landing(run, mp3)));
        else
            QVERIFY2(IsSize(Landing(run, mp3)), qPrintable(Landing(run, mp3)));

        // The status bar counts what lands: the FLAC at its conversion's size.
        run.Trigger("mmCheckAll");
        const auto& files = run.Files().GetFiles();
        std::int64_t own = 0;
        for (const auto& file : files) own += file.FileSize;
        QCOMPARE(run.Panel(2), Q("Filesize: " + platform::SizeKb(run.Files().CheckedSize()) + " kb"));
        QCOMPARE(run.Files().CheckedSize() != own, converts);

        const std::string stick = *work / "stick";
        CopyCheckedFilesTo(run, stick);
        if (QTest::currentTestFailed()) return;

        const QStringList messages = run.Messages();
        auto* converted = run.Copy->findChild<QLabel*>("lblConverted");
        if (converts) {
            QVERIFY(messages.contains(Q("Converted to " + stick + "/a.mp3 (MP3 192 kbps).")));
            QVERIFY(messages.contains(Q("Finished copying 2 file(s). 0 File(s) already located at the target and 0 "
                                        "could not be found. 1 file(s) converted, 0 taken from the cache. 2 file(s) levelled.")));
            QCOMPARE(converted->text(), QString("Converted: 1/1"));
            QVERIFY(!converted->isHidden());
            // Its size is known now, not estimated.
            QVERIFY2(QRegularExpression("^→ MP3 192k, −\\d+\\.\\d dB, \\d+\\.\\d MB$").match(Landing(run, flac)).hasMatch(),
                     qPrintable(Landing(run, flac)));
            QVERIFY(std::filesystem::exists(*work / "stick/a.mp3"));
        } else {
            QVERIFY(messages.contains(Q("Copied to " + stick + "/a.flac.")));
            QVERIFY(messages.contains(Q("Finished copying 2 file(s). 0 File(s) already located at the target and 0 "
                                        "could not be found.")));
            QVERIFY(converted->isHidden());
            QVERIFY(std::filesystem::exists(*work / "stick/a.flac"));
        }
        QVERIFY(messages.contains(Q("Copied to " + stick + "/b.mp3.")));
        for (const QString& line : messages) QVERIFY2(!line.contains("Converted to") || converts, qPrintable(line));
        // Both are on the target now, the converted FLAC and the MP3 copied
        // with its gain changed alike.
        for (const int row : {flac, mp3})
            QCOMPARE(run.List()->model()->index(row, 0).data(kLeftOutRole).toString(), QString("on the target"));
    }

    // A file the probe cannot read as audio (text under a .flac name, an
    // empty .flac) is unchecked as soon as it is read, with its mark; the
    // songs keep their checks, the status bar counts only them, and the
    // copy's summary counts what was left out for it.
    void unreadableFilesAreUncheckedAtOnce() {
        const std::string music = Library();
        testsupport::WriteFile(*work / "music/text.flac", "not audio at all\n");
        testsupport::WriteFile(*work / "music/empty.flac", "");
        TempDir data;
        testsupport::WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3;.flac\nProfile=car\n");
        TRun run({music}, data.path());
        auto* reading = run.W().findChild<QLabel*>("sbReading");
        const int text = RowOf(run, "text.flac"), empty = RowOf(run, "empty.flac");
        const int flac = RowOf(run, "a.flac"), mp3 = RowOf(run, "b.mp3");
        QVERIFY(text >= 0 && empty >= 0 && flac >= 0 && mp3 >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(!Landing(run, flac).isEmpty() && reading->isHidden(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!run.Checks()[static_cast<std::size_t>(text)], 5000);
        const auto checks = run.Checks();
        QVERIFY(checks[static_cast<std::size_t>(flac)] && checks[static_cast<std::size_t>(mp3)]);
        QVERIFY(!checks[static_cast<std::size_t>(empty)]);
        for (const int row : {text, empty}) {
            QCOMPARE(Landing(run, row), QString("cannot be read as audio"));
            QCOMPARE(run.List()->model()->index(row, 0).data(Qt::CheckStateRole).toInt(),
                     static_cast<int>(Qt::Unchecked));
        }
        QCOMPARE(run.Panel(1), QString("Files Checked: 2"));

        CopyCheckedFilesTo(run, *work / "stick");
        if (QTest::currentTestFailed()) return;
        QVERIFY2(run.Messages().contains("Left out: 2 cannot be read as audio."), qPrintable(run.Messages().join('\n')));
        QCOMPARE(testsupport::Names(*work / "stick"),
                 (std::vector<std::string>{"Trackferry.m3u", "a.mp3", "b.mp3"}));
    }

    // Abort in the copy window while a long song converts: the window hears
    // it during the conversion, which stops there; neither the stick nor the
    // conversion cache keeps anything of the song.
    void abortIsHeardWhileASongConverts() {
        std::filesystem::create_directories(*work / "music");
        testsupport::MakeAudio(*work / "music/long.flac", TFixtureFormat::Flac, {.Seconds = 240.0});
        TempDir data;
        testsupport::WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.flac\nProfile=car\n");
        TRun run({*work / "music"}, data.path());
        run.Trigger("mmCheckAll");
        std::filesystem::create_directories(*work / "stick");
        dialogs::QueueAnswer(Q(*work / "stick"));
        run.Trigger("mmSelectTarget");
        run.W().RunCopyWindow = true;
        // Runs whenever the windows let events through; once the conversion
        // count is shown, the song is converting, and Abort is clicked.
        auto* converted = run.Copy->findChild<QLabel*>("lblConverted");
        bool clicked = false;
        std::function<void()> tick = [&] {
            if (!run.Copy->isVisible() || converted->isHidden()) {
                QTimer::singleShot(10, run.Copy, tick);
                return;
            }
            QCOMPARE(converted->text(), QString("Converted: 0/1"));
            clicked = true;
            QTest::mouseClick(run.Copy->findChild<QPushButton*>("btnAbort"), Qt::LeftButton);
        };
        QTimer::singleShot(0, run.Copy, tick);
        run.Trigger("mmCopyCheckedFiles");
        QTRY_VERIFY_WITH_TIMEOUT(!run.Copy->isVisible(), 60000);
        QVERIFY(clicked);
        QVERIFY(run.Messages().contains("Copying was aborted, 0 file(s) were copied. 0 File(s) already located at "
                                        "the target and 0 could not be found. 0 file(s) converted, 0 taken from "
                                        "the cache. 0 file(s) levelled."));
        // Nothing but the record (of no file): a profile's fill is always on record.
        QCOMPARE(testsupport::Names(*work / "stick"), std::vector<std::string>{"Trackferry.m3u"});
        for (const auto& entry : std::filesystem::directory_iterator(*work / "cache/trackferry/converted"))
            QFAIL(qPrintable("left in the cache: " + Q(entry.path().string())));
    }

    // A profile chosen in Settings is used from the moment it is saved: the
    // rows that were loaded show what they land as.
    void aProfileChosenInSettingsTakesEffect() {
        const std::string music = Library();
        TempDir data;
        testsupport::WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3;.flac\n");
        TRun run({music}, data.path());
        const int flac = RowOf(run, "a.flac");
        QVERIFY(IsSize(Landing(run, flac)));

        // The user picks car in the settings window and saves it.
        run.Settings->SetSettings(&run.Core->Settings);
        run.Settings->show();
        auto* choice = run.Settings->findChild<QComboBox*>("cbTargetPlays");
        QCOMPARE(choice->currentText(), QString("copy"));
        choice->setFocus();
        QTest::keyClick(choice, Qt::Key_Down);
        QCOMPARE(choice->currentText(), QString("car"));
        QTest::mouseClick(run.Settings->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
        run.Settings->hide();
        QCOMPARE(run.Core->Settings.GetProfile(), std::string("car"));
        // What the menu command does once its modal window is closed.
        run.Trigger("mmSettings");
        // Levelled as the car levels: the loud tone turned down.
        QTRY_VERIFY_WITH_TIMEOUT(Landing(run, flac).startsWith("→ MP3 192k, −"), 20000);
        QVERIFY(Landing(run, RowOf(run, "b.mp3")).startsWith("→ −"));  // the MP3 as it is, its gain levelled
    }

    // Levelling chosen in the settings takes effect on the rows loaded: off
    // shows the plain conversion, auto measures what was read unlevelled and
    // shows each file's gain.
    void aLevelChosenInSettingsTakesEffect() {
        const std::string music = Library();
        TempDir data;
        testsupport::WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3;.flac\nProfile=car\nLevel=off\n");
        TRun run({music}, data.path());
        const int flac = RowOf(run, "a.flac");
        QTRY_VERIFY_WITH_TIMEOUT(Landing(run, flac).startsWith("→ MP3 192k, ≈ "), 20000);
        QVERIFY(IsSize(Landing(run, RowOf(run, "b.mp3"))));

        run.Core->Settings.SetLevel("auto");
        run.Trigger("mmSettings");  // what the menu command does once its modal window is closed
        QTRY_VERIFY_WITH_TIMEOUT(Landing(run, flac).startsWith("→ MP3 192k, −"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(Landing(run, RowOf(run, "b.mp3")).startsWith("→ −"), 20000);
    }

    // On defaults (no ini), the settings window shows the list in force for
    // the profile chosen, and the loaded list follows a change of profile at
    // once: the FLAC and Opus join, each once, and go again with copy.
    void theListInForceFollowsTheProfileChosen() {
        const std::string music = Library();
        testsupport::MakeAudio(*work / "music/c.opus", TFixtureFormat::Opus, {.Seconds = 1.0});
        TempDir data;
        TRun run({music}, data.path());
        QCOMPARE(run.Rows().size(), 1);
        run.Files().SetChecked(RowOf(run, "b.mp3"), false);

        auto* filter = run.Settings->findChild<QLineEdit*>("edFilterFiles");
        auto* choice = run.Settings->findChild<QComboBox*>("cbTargetPlays");
        const auto choose = [&](const char* profile) {
            run.Settings->SetSettings(&run.Core->Settings);
            run.Settings->show();
            QCOMPARE(filter->text(), Q(run.Core->Settings.FilterTextInForce(run.Core->Settings.ProfileConverts())));
            // As the user's pick from the list does it.
            const int index = choice->findText(profile);
            QVERIFY(index >= 0);
            choice->setCurrentIndex(index);
            emit choice->activated(index);
            if (std::string(profile) == "car") QVERIFY2(filter->text().startsWith(".aac;"), qPrintable(filter->text()));
            QTest::mouseClick(run.Settings->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
            run.Settings->hide();
            run.Trigger("mmSettings");
        };
        QCOMPARE(filter->text(), QString());  // not shown yet
        run.Settings->SetSettings(&run.Core->Settings);
        run.Settings->show();
        QCOMPARE(filter->text(), QString(".mp3;.wma;.wav;.ogg"));
        run.Settings->hide();

        choose("car");
        if (QTest::currentTestFailed()) return;
        QStringList rows = run.Rows();
        rows.sort();
        QCOMPARE(rows.size(), 3);
        QVERIFY(rows[0].endsWith("a.flac") && rows[1].endsWith("b.mp3") && rows[2].endsWith("c.opus"));
        QVERIFY(!run.Files().At(RowOf(run, "b.mp3")).Checked);
        // What was only shown is not written as the user's filter.
        QVERIFY(testsupport::ReadFile(data / "Trackferry.ini").find("Filter_Files=.mp3;.wma;.wav;.ogg") !=
                std::string::npos);
        run.Settings->show();
        QVERIFY2(filter->text().startsWith(".aac;"), qPrintable(filter->text()));
        run.Settings->hide();

        choose("copy");
        if (QTest::currentTestFailed()) return;
        QCOMPARE(run.Rows().size(), 1);
        QVERIFY(!run.Files().At(0).Checked);
    }

    // A new user's first fill from the window: no ini, a library of FLAC,
    // Opus, WAV, AAC and ALAC in .m4a and MP3 in Artist/Album folders whose
    // albums share track names, car chosen in Settings, the list sorted on
    // size to look at it. Every song lands, albums one after the other in
    // track order, the same names apart.
    void aNewUsersLibraryLandsWholeInAlbumOrder() {
        const struct {
            const char* path;
            TFixtureFormat format;
            int track;
            double seconds;
        } songs[] = {
            {"Artist A/Album One/01 Intro.flac", TFixtureFormat::Flac, 1, 1.5},
            {"Artist A/Album One/02 Song.opus", TFixtureFormat::Opus, 2, 0.5},
            {"Artist A/Album One/03 End.wav", TFixtureFormat::Wav, 3, 1.0},
            {"Artist B/Album Two/01 Intro.m4a", TFixtureFormat::AacLc, 1, 0.6},
            {"Artist B/Album Two/02 Song.m4a", TFixtureFormat::Alac, 2, 1.2},
            {"Artist B/Album Two/03 End.mp3", TFixtureFormat::Mp3Cbr, 3, 0.8},
        };
        for (const auto& song : songs) {
            const std::string path = *work / ("music/" + std::string(song.path));
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            testsupport::MakeAudio(path, song.format, {.Seconds = song.seconds});
            testsupport::TFixtureTags tags;
            tags.Album = std::filesystem::path(path).parent_path().filename().string();
            tags.Artist = std::filesystem::path(path).parent_path().parent_path().filename().string();
            tags.Track = song.track;
            testsupport::WriteTags(path, tags);
        }
        TempDir data;
        TRun run({*work / "music"}, data.path());
        QCOMPARE(run.Rows().size(), 2);  // the copy profile's extensions: the WAV and the MP3

        run.Settings->SetSettings(&run.Core->Settings);
        run.Settings->show();
        auto* choice = run.Settings->findChild<QComboBox*>("cbTargetPlays");
        const int car = choice->findText("car");
        QVERIFY(car >= 0);
        choice->setCurrentIndex(car);
        emit choice->activated(car);
        QTest::mouseClick(run.Settings->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
        run.Settings->hide();
        run.Trigger("mmSettings");
        QCOMPARE(run.Rows().size(), 6);
        run.Trigger("mmSortOnFileSize");
        CopyCheckedFilesTo(run, *work / "stick");
        if (QTest::currentTestFailed()) return;

        std::vector<std::string> recorded;
        for (const auto& entry : TTargetRecord(*work / "stick").Read().Entries) recorded.push_back(entry.Name);
        QCOMPARE(recorded, (std::vector<std::string>{"01 Intro.mp3", "02 Song.mp3", "03 End.mp3", "01 Intro (2).mp3",
                                                     "02 Song (2).mp3", "03 End (2).mp3"}));
        for (const std::string& name : recorded) QVERIFY2(std::filesystem::exists(*work / ("stick/" + name)), name.c_str());
        // The MP3 the car plays lands levelled as the car levels: its own
        // frames, the undo item after them.
        const std::string source = testsupport::ReadFile(*work / "music/Artist B/Album Two/03 End.mp3");
        const std::string landed = testsupport::ReadFile(*work / "stick/03 End (2).mp3");
        QCOMPARE(landed.size(), source.size() + static_cast<std::size_t>(kMp3GainUndoTagBytes));
        QCOMPARE(landed.substr(0, 64), source.substr(0, 64));
    }

    // The window's copy with the car profile is on record even with "Write a
    // playlist on the target" off, so Refresh Target can follow it: it
    // removes and fills as a refresh from the command line does on a stick
    // filled alike. Before any copy, the refresh says the record is missing
    // and leaves the user's checks. The stick (a small tmpfs) holds three
    // of the six songs.
    void refreshTargetFollowsAWindowCopyWithAProfile() {
        std::filesystem::create_directories(*work / "music");
        std::vector<std::string> names;
        for (int i = 1; i <= 6; ++i) {
            names.push_back("0" + std::to_string(i) + ".mp3");
            testsupport::MakeAudio(*work / ("music/" + names.back()), TFixtureFormat::Mp3Cbr, {.Seconds = 2.0});
        }
        std::int64_t largest = 0;
        for (const auto& name : names)
            largest = std::max<std::int64_t>(largest, std::filesystem::file_size(*work / ("music/" + name)));
        const std::int64_t pages = (largest + 4095) / 4096;
        const auto stickOfThree = [&] {
            return std::make_unique<testsupport::SmallStick>(1048576 + (3 * pages + pages / 2 + 3) * 4096);
        };
        const auto window = stickOfThree();
        if (!window->Missing().empty()) QSKIP(window->Missing().c_str());
        TempDir data;
        testsupport::WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3\nProfile=car\n");

        TRun run({*work / "music"}, data.path());
        run.W().RunCopyWindow = true;
        run.Select({RowOf(run, "04.mp3"), RowOf(run, "05.mp3"), RowOf(run, "06.mp3")});
        run.Trigger("mmUncheckSelected");
        dialogs::QueueAnswer(Q(window->Mount()));
        run.Trigger("mmSelectTarget");

        run.Trigger("mmRefreshTarget");
        QCOMPARE(run.Errors(), QStringList({Q("Record " + window->Mount() +
                                              "/Trackferry.m3u is missing: a refresh needs the record a copy writes "
                                              "(with a target profile, or with \"Write a playlist on the target\" "
                                              "on). The checks are left as they were.")}));
        QCOMPARE(run.Files().CheckedCount(), 3);
        for (const char* name : {"01.mp3", "02.mp3", "03.mp3"}) QVERIFY(run.Files().At(RowOf(run, name)).Checked);
        QVERIFY(std::filesystem::is_empty(window->Mount()));

        run.Trigger("mmCopyCheckedFiles");
        QTRY_VERIFY_WITH_TIMEOUT(!run.Copy->isVisible(), 60000);
        QCOMPARE(run.Errors().size(), 1);
        const std::vector<std::string> first{"01.mp3", "02.mp3", "03.mp3", "Trackferry.m3u"};
        QCOMPARE(testsupport::Names(window->Mount()), first);
        QCOMPARE(TTargetRecord(window->Mount()).Read().Profile, std::string("car"));

        dialogs::QueueAnswer(true);
        run.Trigger("mmRefreshTarget");
        QTRY_VERIFY_WITH_TIMEOUT(!run.Copy->isVisible(), 60000);
        QCOMPARE(run.Errors().size(), 1);
        const auto removed = [](const QStringList& lines) {
            return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const QString& line) {
                return line.startsWith("Removed ") && line.endsWith(", copied here last time.");
            }));
        };
        const std::vector<std::string> refreshed{"04.mp3", "05.mp3", "06.mp3", "Trackferry.m3u"};
        QCOMPARE(testsupport::Names(window->Mount()), refreshed);
        QCOMPARE(removed(run.Messages()), 3);

        // The command line on a stick filled alike: the same removals, the same songs.
        const auto shell = stickOfThree();
        const auto fill = [&](const std::string& source, bool refresh) {
            TCoreObjects core(true);
            IFillObserver quiet;
            TFillOptions options;
            options.Refresh = refresh;
            TFillRun fillRun(core, quiet, options);
            fillRun.Run(source, shell->Mount());
            QStringList lines;
            for (const std::string& line : core.Log.GetLines()) lines << Q(line.substr(line.find(" - ") + 3));
            return std::make_pair(fillRun.ExitStatus(), lines);
        };
        WriteM3U(*work / "music/first.m3u", {"01.mp3", "02.mp3", "03.mp3"});
        QCOMPARE(fill(*work / "music/first.m3u", false).first, 0);
        QCOMPARE(testsupport::Names(shell->Mount()), first);
        const auto [status, lines] = fill(*work / "music", true);
        QCOMPARE(status, 0);
        QCOMPARE(testsupport::Names(shell->Mount()), refreshed);
        QCOMPARE(removed(lines), 3);
    }

    // With the car profile the window's copy lays a folder's album on the
    // stick in track order, whichever way the list was sorted for viewing.
    void theCarPlaysAnAlbumInTrackOrderWhateverTheListsSort() {
        // Track 1 is the longest, so a sort on size puts it last.
        const struct {
            const char* name;
            int track;
            double seconds;
        } songs[] = {{"b.mp3", 3, 0.4}, {"c.mp3", 1, 1.2}, {"a.mp3", 2, 0.8}};
        std::filesystem::create_directories(*work / "music");
        for (const auto& s : songs) {
            const std::string path = *work / ("music/" + std::string(s.name));
            testsupport::MakeAudio(path, TFixtureFormat::Mp3Cbr, {.Seconds = s.seconds});
            testsupport::TFixtureTags tags;
            tags.Album = "Album";
            tags.Artist = "Band";
            tags.Track = s.track;
            testsupport::WriteTags(path, tags);
        }
        TempDir data;
        testsupport::WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3\nProfile=car\n");
        TRun run({*work / "music"}, data.path());
        run.Trigger("mmSortOnFileSize");
        QVERIFY(run.Rows().last().endsWith("c.mp3"));
        CopyCheckedFilesTo(run, *work / "stick");
        if (QTest::currentTestFailed()) return;
        std::vector<std::string> recorded;
        for (const auto& entry : TTargetRecord(*work / "stick").Read().Entries) recorded.push_back(entry.Name);
        QCOMPARE(recorded, (std::vector<std::string>{"c.mp3", "a.mp3", "b.mp3"}));
    }

    // A play order chosen in Settings is the order the window's copy puts
    // the songs on the stick in (the record's order), over the profile's
    // own; the row left alone leaves the profile's.
    void aPlayOrderChosenInSettingsIsTheCopysOrder_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<int>("item");  // -1: the row left alone
        QTest::addColumn<QStringList>("order");
        const QStringList listed{"x.mp3", "y.mp3", "z.mp3"}, byTrack{"y.mp3", "z.mp3", "x.mp3"};
        QTest::newRow("copy, left alone") << "copy" << -1 << listed;
        QTest::newRow("copy, by album and track") << "copy" << 3 << byTrack;
        QTest::newRow("by track, left alone") << "by-track" << -1 << byTrack;
        QTest::newRow("by track, as listed") << "by-track" << 1 << listed;
    }
    void aPlayOrderChosenInSettingsIsTheCopysOrder() {
        QFETCH(QString, profile);
        QFETCH(int, item);
        QFETCH(QStringList, order);
        // Listed x, y, z; tracks 3, 1, 2 of one album.
        testsupport::MakeAlbumTracks(*work / "music", {{"x.mp3", 3}, {"y.mp3", 1}, {"z.mp3", 2}});
        WriteM3U(*work / "music/list.m3u", {"x.mp3", "y.mp3", "z.mp3"});
        // Plays the MP3s as they are, in album and track order.
        testsupport::WriteFile(*work / "config/trackferry/profiles/by-track.ini",
                               "[Plays mp3]\n[Layout]\nPlay_Order = album-track\n");
        TempDir data;
        testsupport::WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3\nWrite_Playlist=1\nProfile=" +
                                                            profile.toStdString() + "\n");
        TRun run({*work / "music/list.m3u"}, data.path());
        QCOMPARE(run.Rows().size(), 3);

        run.Settings->SetSettings(&run.Core->Settings);
        run.Settings->show();
        auto* choice = run.Settings->findChild<QComboBox*>("cbPlayOrder");
        QCOMPARE(choice->currentText(), QString("As the profile says"));
        if (item >= 0) {
            choice->setFocus();
            for (int i = 0; i < item; ++i) QTest::keyClick(choice, Qt::Key_Down);
            QCOMPARE(choice->currentIndex(), item);
            QTest::mouseClick(run.Settings->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
        }
        run.Settings->hide();
        run.Trigger("mmSettings");

        run.Trigger("mmCheckAll");
        const std::string stick = *work / "stick";
        CopyCheckedFilesTo(run, stick);
        if (QTest::currentTestFailed()) return;
        QStringList recorded;
        for (const auto& entry : TTargetRecord(stick).Read().Entries) recorded << Q(entry.Name);
        QCOMPARE(recorded, order);
    }
};

TF_GUI_TEST_MAIN(TestMainWindowProfiles)
#include "test_MainWindowProfiles.moc"
