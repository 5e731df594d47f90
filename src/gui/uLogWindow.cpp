#include "uLogWindow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <string>

#include "uWindowTexts.h"
#include "uLog.h"
#include "uWidgets.h"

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
    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedHeight(29);
    Panel2 = new QFrame(Panel1);
    Panel2->setObjectName("Panel2");
    Panel2->setFixedWidth(92);
    btnCloseLog = new QPushButton(Panel2);
    btnCloseLog->setObjectName("btnCloseLog");
    btnCloseLog->setFixedSize(75, 25);
    btnCloseLog->setText(QString::fromUtf8(txt::LogClose));
    btnCloseLog->setDefault(true);
    connect(btnCloseLog, &QPushButton::clicked, this, &QDialog::accept);

    auto* panel2Layout = new QHBoxLayout(Panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    panel2Layout->addWidget(btnCloseLog, 0, Qt::AlignCenter);

    auto* panel1Layout = new QHBoxLayout(Panel1);
    panel1Layout->setContentsMargins(0, 0, 0, 0);
    panel1Layout->addStretch();
    panel1Layout->addWidget(Panel2);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mmLog, 1);
    layout->addWidget(Panel1);

    FormCreate();
}

void TfrmLog::FormCreate() { setWindowTitle(QString::fromUtf8(txt::LogCaption)); }

void TfrmLog::SetLog(TLog* log) {
    if (Log == nullptr) Log = log;
}

void TfrmLog::RefreshLines() {
    if (Log == nullptr) return;
    // One text, decoded once and handed over once: a long log must open fast.
    const auto& lines = Log->GetLines();
    size_t total = 0;
    for (const auto& line : lines) total += line.size() + 1;
    std::string text;
    text.reserve(total);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    mmLog->setPlainText(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

void TfrmLog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    CentreOnScreen(this);
    btnCloseLog->setFocus();
}
