// The about window: its texts, the two addresses it opens, and OK.
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "gui/uAbout.h"
#include "gui/common/uApplication.h"
#include "gui/common/uWidgets.h"
#include "core/uVersion.h"

// Stands in for the browser: records every address the window opens.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Holds the addresses in the order they were opened. init() empties it, so a test sees only
    // what its own clicks opened.
    QList<QUrl> opened;
public slots:
    // Qt calls this through the meta-object by the name "open" given to setUrlHandler, so it must
    // stay a slot and keep that name.
    void open(const QUrl& url) { opened << url; }
};

// Qt Test runs the private slots as tests, apart from initTestCase, cleanupTestCase and init,
// which it calls around them. Each test builds its own window, while the catcher, the application
// font and the palette are shared, so a test that changes one puts it back.
class TestAboutWindow : public QObject {
    Q_OBJECT
    UrlCatcher catcher;

    // The name must be the object name of a QLabel in the window, since the lookup's result is
    // used unchecked.
    static QString Label(TfrmAbout& frm, const char* name) { return frm.findChild<QLabel*>(name)->text(); }

private slots:
    void initTestCase() {
        // Handlers are set per scheme. Without them a click would hand the address to the
        // desktop's browser.
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        QDesktopServices::setUrlHandler("http", &catcher, "open");
    }
    void cleanupTestCase() {
        // The handlers are global to the process and point at a member of this object, so they go
        // before it does.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
    }
    void init() { catcher.opened.clear(); }

    void showsItsTexts() {
        TfrmAbout frm;
        QCOMPARE(frm.windowTitle(), QString("About"));
        const QString program = QString("Trackferry %1 - ").arg(txt::Version);
        QVERIFY(Label(frm, "lblProgramName").startsWith(program));
        QVERIFY(Label(frm, "lblProgramName").size() > program.size());
        QCOMPARE(Label(frm, "lblVisit1"), QString("Visit"));
        QCOMPARE(Label(frm, "lblVisit2"), QString("to contact."));
        QCOMPARE(Label(frm, "lblDonate"), QString("If you like this program, donate by clicking on the Donate button"));
        QVERIFY(QUrl(Label(frm, "lblUrl")).isValid());
        QVERIFY(frm.findChild<QLabel*>("lblUrl")->toolTip().isEmpty());  // hints are not shown
        QCOMPARE(frm.size(), QSize(305, 199));
    }

    void logoIsTheDecodedPicture() {
        TfrmAbout frm;
        const QPixmap logo = frm.findChild<QLabel*>("imPayPalLogo")->pixmap();
        QVERIFY(!logo.isNull());
        QCOMPARE(logo.size(), QSize(168, 56));
        const QImage image = logo.toImage();
        QVERIFY(image.pixel(0, 20) != image.pixel(27, 26));  // a picture, not a flat fill
    }

    void linkAndLogoOpenTheirAddressesAndTheWindowStays() {
        TfrmAbout frm;
        frm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frm));
        auto* link = frm.findChild<QLabel*>("lblUrl");
        auto* logo = frm.findChild<QLabel*>("imPayPalLogo");
        QTest::mouseClick(link, Qt::LeftButton);
        QTest::mouseClick(logo, Qt::LeftButton);
        QTest::mouseClick(logo, Qt::RightButton);  // not a click that opens anything
        // The link's expected address is its own text, so what is shown and what is opened cannot
        // drift apart. The list also fixes the order and proves the right click added nothing.
        QCOMPARE(catcher.opened, (QList<QUrl>{QUrl(link->text()), QUrl("https://donate.example.org/trackferry")}));
        QVERIFY(frm.isVisible());
        QVERIFY(catcher.opened[0] != catcher.opened[1]);
    }

    void enterPressesOk() {
        TfrmAbout frm;
        // exec() blocks, so the key press is queued first and arrives once the dialog's own event
        // loop runs.
        QTimer::singleShot(0, &frm, [&] { QTest::keyClick(&frm, Qt::Key_Return); });
        QCOMPARE(frm.exec(), int(QDialog::Accepted));
        QVERIFY(frm.findChild<QPushButton*>("btnOk")->isDefault());
        QVERIFY(catcher.opened.isEmpty());
    }

    // The link shows whole, also where a large font needs a wider window.
    void linkShowsWholeUnderALargeFont() {
        const QFont original = QApplication::font();
        // 0 keeps the original size, since setPointSize takes only sizes above zero.
        for (const int points : {0, 16, 22}) {
            QFont font = original;
            if (points > 0) font.setPointSize(points);
            QApplication::setFont(font);
            TfrmAbout frm;
            frm.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frm));
            auto* link = frm.findChild<QLabel*>("lblUrl");
            QVERIFY2(link->width() >= link->sizeHint().width(),
                     qPrintable(QString("%1 pt: link %2 of %3").arg(points).arg(link->width()).arg(link->sizeHint().width())));
            // A label can be wide enough and still be cut off by the window's edge, so its place
            // in the window is checked too.
            const QRect inWindow(link->mapTo(&frm, QPoint(0, 0)), link->size());
            QVERIFY(frm.rect().contains(inWindow));
            QVERIFY(frm.width() >= 305 && frm.height() >= 199);
            if (points == 22) QVERIFY(frm.width() > 305);
        }
        QApplication::setFont(original);
    }

    // A dark theme that keeps a light theme's dark blue link: the link is
    // drawn lighter, readable on the window, also when the theme changes
    // while the window is open.
    void linkReadsWellUnderADarkTheme() {
        const QPalette original = QApplication::palette();
        QPalette dark = original;
        dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        dark.setColor(QPalette::WindowText, Qt::white);
        // By the WCAG formula, pure blue on this grey reaches only about 1.6 to 1, so the 4.5
        // below is met only if the window lightens the link.
        dark.setColor(QPalette::Link, QColor(0, 0, 0xff));
        const auto linkColour = [](TfrmAbout& frm) {
            auto* link = frm.findChild<QLabel*>("lblUrl");
            link->ensurePolished();
            return link->palette().color(QPalette::WindowText);
        };
        {
            QApplication::setPalette(dark);
            TfrmAbout frm;
            frm.show();
            QVERIFY(ContrastRatio(linkColour(frm), frm.palette().color(QPalette::Window)) >= 4.5);
            QVERIFY(linkColour(frm).blue() > linkColour(frm).red());  // still a link's blue
        }
        QApplication::setPalette(original);
        // This window is built under the original palette and stays open through the switch to the
        // dark one.
        TfrmAbout frm;
        frm.show();
        QVERIFY(ContrastRatio(linkColour(frm), frm.palette().color(QPalette::Window)) >= 4.5);
        QApplication::setPalette(dark);
        QVERIFY(ContrastRatio(linkColour(frm), frm.palette().color(QPalette::Window)) >= 4.5);
        QApplication::setPalette(original);
    }

    void opensCentredOnTheScreen() {
        QWidget main;
        // The parent is small and sits in the corner, so centring on it instead of on the screen
        // would fail the comparison.
        main.setGeometry(0, 0, 120, 80);
        main.show();
        TfrmAbout frm(&main);
        frm.show();
        QCOMPARE(frm.frameGeometry().center(), frm.screen()->availableGeometry().center());
    }
};

// The program's own application, which registers the resources.
int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TestAboutWindow test;
    // qExec returns the number of failed tests, so the exit code is 0 only when all pass.
    return QTest::qExec(&test, argc, argv);
}
#include "test_AboutWindow.moc"
