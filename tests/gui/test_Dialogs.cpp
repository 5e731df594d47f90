// The dialogs seam's question box: its two buttons, and the one Enter
// presses, so a question whose Yes removes files can make No the default.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "gui/common/uDialogs.h"

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void enterPressesTheDefaultButton() {
        dialogs::SetTestMode(false);
        const struct {
            dialogs::Answer byDefault;
            const char* button;
            bool answer;
        } cases[] = {{dialogs::Answer::Yes, "&Yes", true}, {dialogs::Answer::No, "&No", false}};
        for (const auto& c : cases) {
            QString defaultButton;
            // Answered once the box is up: Enter, as a user would.
            QTimer poll;
            connect(&poll, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr) return;
                poll.stop();
                defaultButton = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
                QTest::keyClick(box, Qt::Key_Return);
            });
            poll.start(10);
            QCOMPARE(dialogs::Confirm(nullptr, "Confirm", "Remove the files?", c.byDefault), c.answer);
            QCOMPARE(defaultButton, QString(c.button));
        }
    }

    void testModeRecordsTheDefault() {
        dialogs::SetTestMode(true);
        dialogs::QueueAnswer(true);
        QVERIFY(dialogs::Confirm(nullptr, "Confirm", "Remove?", dialogs::Answer::No));
        QVERIFY(!dialogs::Confirm(nullptr, "Confirm", "Save changes?"));
        QCOMPARE(dialogs::Calls().size(), size_t(2));
        QCOMPARE(dialogs::Calls()[0].Default, dialogs::Answer::No);
        QCOMPARE(dialogs::Calls()[1].Default, dialogs::Answer::Yes);
        dialogs::SetTestMode(false);
    }
};

QTEST_MAIN(TestDialogs)
#include "test_Dialogs.moc"
