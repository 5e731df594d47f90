/*
 * A modal dialog that shows the log as plain text, with one button to close it. The constructor
 * lays out the memo and the button strip; the text comes later. The caller hands in the log with
 * SetLog, then calls RefreshLines, then shows the dialog. Lines logged after RefreshLines do not
 * appear until it is called again.
 */
#include "gui/uLogWindow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextCursor>
#include <QVBoxLayout>
#include <string>

#include "core/log/uLog.h"
#include "gui/common/uWidgets.h"
#include "resources/uWindowTexts.h"

TfrmLog::TfrmLog(QWidget* parent) : QDialog(parent) {
    setObjectName("frmLog");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(396, 386);

    mmLog = new QPlainTextEdit(this);
    mmLog->setObjectName("mmLog");
    mmLog->setReadOnly(true);
    mmLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // Bottom strip with the button pinned to its right end.
    pnlButtonBar = new QFrame(this);
    pnlButtonBar->setObjectName("pnlButtonBar");
    pnlButtonBar->setFixedHeight(29);
    pnlCloseButton = new QFrame(pnlButtonBar);
    pnlCloseButton->setObjectName("pnlCloseButton");
    pnlCloseButton->setFixedWidth(92);
    btnCloseLog = new QPushButton(pnlCloseButton);
    btnCloseLog->setObjectName("btnCloseLog");
    btnCloseLog->setFixedSize(75, 25);
    btnCloseLog->setText(QString::fromUtf8(txt::LogClose));
    btnCloseLog->setDefault(true);
    connect(btnCloseLog, &QPushButton::clicked, this, &QDialog::accept);

    auto* closeButtonLayout = new QHBoxLayout(pnlCloseButton);
    closeButtonLayout->setContentsMargins(0, 0, 0, 0);
    closeButtonLayout->addWidget(btnCloseLog, 0, Qt::AlignCenter);

    auto* buttonBarLayout = new QHBoxLayout(pnlButtonBar);
    buttonBarLayout->setContentsMargins(0, 0, 0, 0);
    buttonBarLayout->addStretch();
    buttonBarLayout->addWidget(pnlCloseButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mmLog, 1);
    layout->addWidget(pnlButtonBar);

    FormCreate();
}

void TfrmLog::FormCreate() { setWindowTitle(QString::fromUtf8(txt::LogCaption)); }

void TfrmLog::SetLog(TLog* log) {
    // Once a log is held, later calls change nothing, even with null. A null handed in before that
    // leaves the place free for a later log.
    if (Log == nullptr) Log = log;
}

void TfrmLog::RefreshLines() {
    if (Log == nullptr) return;
    // One text, decoded once and handed over once: a long log must open fast.
    const auto& lines = Log->GetLines();
    // One newline is counted for each line, one more than is used, so the appends below never
    // outgrow the reserve. "ab" and "cde" reserve 3 + 4 = 7 bytes and fill 6.
    size_t total = 0;
    for (const auto& line : lines) total += line.size() + 1;
    std::string text;
    text.reserve(total);
    // Read in order: the log keeps each line against the one before it.
    bool first = true;
    for (const auto& line : lines) {
        if (!first) text += '\n';
        first = false;
        text += line;
    }
    mmLog->setPlainText(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
    // The newest lines, the summary among them, are what the user opened it for.
    mmLog->moveCursor(QTextCursor::End);
    mmLog->ensureCursorVisible();
}

void TfrmLog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, as when the window is restored after being
    // minimised. It must stay where the user put it then, so only the program's own showing
    // centres it.
    if (event->spontaneous()) return;
    CentreOnScreen(this);
    btnCloseLog->setFocus();
}
