#include "gui/uAbout.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "core/platform/Platform.h"
#include "gui/common/uWidgets.h"
#include "resources/uWindowTexts.h"

namespace {

// The label holds the address it opens, shown nowhere else (no tooltip).
constexpr const char* kAddressProperty = "address";
constexpr int kWidth = 305;
constexpr int kHeight = 199;
constexpr int kPanelHeight = 169;
}  // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAbout");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    pnlInfo = new QFrame(this);
    pnlInfo->setObjectName("pnlInfo");
    // A lowered outer and a raised inner bevel: an etched frame.
    pnlInfo->setFrameStyle(QFrame::Box | QFrame::Sunken);

    lblProgramName = new QLabel(pnlInfo);
    lblProgramName->setObjectName("lblProgramName");
    lblProgramName->setWordWrap(true);
    lblProgramName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblVisit1 = new QLabel(pnlInfo);
    lblVisit1->setObjectName("lblVisit1");
    lblUrl = new QLabel(pnlInfo);
    lblUrl->setObjectName("lblUrl");
    lblUrl->setCursor(Qt::PointingHandCursor);
    ShowLinkColour();
    lblVisit2 = new QLabel(pnlInfo);
    lblVisit2->setObjectName("lblVisit2");
    lblDonate = new QLabel(pnlInfo);
    lblDonate->setObjectName("lblDonate");
    lblDonate->setWordWrap(true);
    lblDonate->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    imPayPalLogo = new QLabel(pnlInfo);
    imPayPalLogo->setObjectName("imPayPalLogo");
    imPayPalLogo->setAlignment(Qt::AlignCenter);
    imPayPalLogo->setCursor(Qt::PointingHandCursor);

    // PNG is built into Qt: the logo needs no image plugin.
    const QPixmap logo(":/donate-logo.png");
    if (!logo.isNull()) imPayPalLogo->setPixmap(logo);

    btnOk = new QPushButton(this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnOk->setFixedSize(75, 25);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    auto* visitRow = new QHBoxLayout;
    visitRow->setSpacing(4);
    visitRow->addStretch();
    visitRow->addWidget(lblVisit1);
    visitRow->addWidget(lblUrl);
    visitRow->addWidget(lblVisit2);
    visitRow->addStretch();

    auto* panelLayout = new QVBoxLayout(pnlInfo);
    panelLayout->setContentsMargins(8, 10, 8, 8);
    panelLayout->setSpacing(6);
    panelLayout->addWidget(lblProgramName);
    panelLayout->addLayout(visitRow);
    panelLayout->addWidget(lblDonate);
    panelLayout->addWidget(imPayPalLogo, 1);

    lblUrl->installEventFilter(this);
    imPayPalLogo->installEventFilter(this);

    FormCreate();
    FitToContents();
}

void TfrmAbout::FitToContents() {
    // Fixed size: the frame on top, OK below it at the right; 305 x 199, or
    // more where a large font needs the room, so the whole link shows.
    ensurePolished();  // the sizes with the style's fonts, as they will show
    QLayout* panel = pnlInfo->layout();
    panel->activate();
    const int frame = 2 * pnlInfo->frameWidth();  // the layout lies inside the frame
    const int width = std::max(kWidth, panel->minimumSize().width() + frame);
    const int inside = width - frame;
    const int panelHeight =
        std::max(kPanelHeight, frame + (panel->hasHeightForWidth() ? panel->totalHeightForWidth(inside)
                                                                   : panel->minimumSize().height()));
    const int height = panelHeight + (kHeight - kPanelHeight);
    setFixedSize(width, height);
    pnlInfo->setGeometry(0, 0, width, panelHeight);
    btnOk->move(width - btnOk->width() - 8, panelHeight + (height - panelHeight - btnOk->height()) / 2);
}

void TfrmAbout::ShowLinkColour() {
    // A link's blue on the window's own colour, kept readable under a dark
    // theme.
    lblUrl->setStyleSheet(
        QString("color: %1; text-decoration: underline;").arg(ReadableLinkColour(palette()).name()));
}

void TfrmAbout::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (lblUrl == nullptr) return;
    if (event->type() == QEvent::PaletteChange) ShowLinkColour();
    if (event->type() == QEvent::FontChange) FitToContents();
}

void TfrmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) CentreOnScreen(this);
}

void TfrmAbout::FormCreate() {
    setWindowTitle(Text(txt::AboutCaption));
    lblProgramName->setText(
        Text(platform::FormatText(txt::AboutProgramLine, {txt::AppTitle, txt::Version, txt::AboutCredit}).c_str()));
    lblVisit1->setText(Text(txt::AboutVisit1));
    lblVisit2->setText(Text(txt::AboutVisit2));
    lblUrl->setText(Text(txt::AboutUrl));
    lblUrl->setProperty(kAddressProperty, Text(txt::AboutUrl));
    lblDonate->setText(Text(txt::AboutDonate));
    btnOk->setText(Text(txt::AboutOk));
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        // A click is a release of the left button over the control.
        if (mouse->button() == Qt::LeftButton && widget && widget->rect().contains(mouse->position().toPoint())) {
            if (watched == lblUrl) lblUrlClick();
            if (watched == imPayPalLogo) imPayPalLogoClick();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The result of opening an address is ignored: the window stays as it is.
void TfrmAbout::lblUrlClick() { QDesktopServices::openUrl(QUrl(lblUrl->property(kAddressProperty).toString())); }

void TfrmAbout::imPayPalLogoClick() { QDesktopServices::openUrl(QUrl(Text(txt::AboutDonateUrl))); }
