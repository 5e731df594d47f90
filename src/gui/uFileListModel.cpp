#include "gui/uFileListModel.h"

#include <QApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "core/model/uAudioFiles.h"
#include "gui/common/uWidgets.h"

TFileListModel::TFileListModel(QObject* parent) : QAbstractListModel(parent) {}

void TFileListModel::SetAudioFiles(const TAudioFiles* audioFiles) {
    AudioFiles = audioFiles;
    Reset();
}

void TFileListModel::Reset() {
    beginResetModel();
    Rows = AudioFiles != nullptr ? AudioFiles->Count() : 0;
    endResetModel();
}

void TFileListModel::ChecksChanged(int first, int last) {
    if (first > last || !IsValidRow(first) || !IsValidRow(last)) return;
    emit dataChanged(index(first), index(last), {Qt::CheckStateRole});
}

bool TFileListModel::IsValidRow(int row) const {
    // Rows is the count at the last reset; the list may have changed since.
    return AudioFiles != nullptr && row >= 0 && row < Rows && row < AudioFiles->Count();
}

int TFileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Rows; }

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !IsValidRow(index.row())) return {};
    const TAudioFile& file = AudioFiles->At(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:  // the whole path where the row is too narrow for it
            // Only the display decodes; the list keeps the bytes.
            return QString::fromLocal8Bit(file.FilePath.data(), static_cast<qsizetype>(file.FilePath.size()));
        case Qt::CheckStateRole:
            return static_cast<int>(file.Checked ? Qt::Checked : Qt::Unchecked);
        case kLandingRole:
            if (Landing) return Landing(file);
            return {};
        case kLeftOutRole:
            if (LeftOut) return LeftOut(file);
            return {};
        case kOnTargetRole:
            return OnTarget && OnTarget(file);
        default:
            return {};
    }
}

bool TFileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || !IsValidRow(index.row())) return false;
    emit CheckToggled(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

QColor TFileListDelegate::ReadableOn(const QColor& background, const QColor& preferred) {
    // The guidelines' minimum for body text.
    constexpr double kReadable = 4.5;
    if (ContrastRatio(preferred, background) >= kReadable) return preferred;
    const QColor black(0, 0, 0), white(255, 255, 255);
    return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

bool TFileListDelegate::IsDark(const QPalette& palette) {
    return palette.color(QPalette::Base).lightness() < 128;
}

QColor TFileListDelegate::PlainOf(const QPalette& palette, bool even) {
    if (!IsDark(palette)) return even ? PlainEven() : PlainOdd();
    return palette.color(even ? QPalette::Base : QPalette::AlternateBase);
}

QColor TFileListDelegate::MarkColour(bool onTarget, bool dark) {
    // Teal, not green: told from the red by its blue as well as its hue.
    if (onTarget) return dark ? QColor(100, 210, 190) : QColor(0, 112, 96);
    return dark ? QColor(255, 125, 125) : QColor(176, 0, 32);
}

QSize TFileListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        size.setWidth(view->viewport()->width());
    return size;
}

TFileListDelegate::TRowLayout TFileListDelegate::LayOut(const QFontMetrics& metrics, const QRect& textRect,
                                                      const QString& path, const QString& leftOut,
                                                      const QString& landing) {
    TRowLayout layout;
    QRect rest = textRect;
    // Why the fill left the row out, then what the file lands as, at the
    // row's right; a very narrow row still shows the start of its name.
    const auto atRight = [&](const QString& part, QString& shown, QRect& rect) {
        if (part.isEmpty()) return;
        const QRect partRect = rest.adjusted(0, 0, -4, 0);
        shown = metrics.elidedText(part, Qt::ElideRight, std::max(0, partRect.width() - 60));
        const int width = metrics.horizontalAdvance(shown);
        rect = QRect(partRect.right() - width + 1, partRect.top(), width, partRect.height());
        rest.setRight(std::max(rest.left(), partRect.right() - width - 12));
    };
    atRight(leftOut, layout.LeftOut, layout.LeftOutRect);
    atRight(landing, layout.Landing, layout.LandingRect);
    // The file name first, whole where it fits; its folder after it,
    // shortened in the middle.
    const QRect nameRect = rest.adjusted(2, 0, 0, 0);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = slash >= 0 ? path.mid(slash + 1) : path;
    const QString folder = slash > 0 ? path.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
    layout.Name = metrics.elidedText(name, Qt::ElideRight, nameRect.width());
    layout.NameRect = nameRect;
    const int folderLeft =
        nameRect.left() + metrics.horizontalAdvance(layout.Name) + metrics.horizontalAdvance(QStringLiteral("  "));
    // Too little room for a folder worth reading: the tooltip has it.
    if (!folder.isEmpty() && nameRect.right() - folderLeft > metrics.horizontalAdvance(QStringLiteral("/…/"))) {
        layout.FolderRect = QRect(folderLeft, nameRect.top(), nameRect.right() - folderLeft + 1, nameRect.height());
        layout.Folder = metrics.elidedText(folder, Qt::ElideMiddle, layout.FolderRect.width());
    }
    return layout;
}

void TFileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();

    const bool selected = opt.state & QStyle::State_Selected;
    const bool focused = opt.state & QStyle::State_HasFocus;
    const bool even = index.row() % 2 == 0;
    // A focused row that is not selected keeps the list's own colours.
    QColor background = opt.palette.color(QPalette::Base);
    QColor text = opt.palette.color(QPalette::Text);
    if (selected) {
        background = even ? SelectedEven() : SelectedOdd();
        text = Qt::white;
    } else if (!focused) {
        background = PlainOf(opt.palette, even);
    }
    // Light rows under a palette whose text is light would hide it.
    if (!selected) text = ReadableOn(background, text);

    painter->save();
    painter->fillRect(opt.rect, background);

    if (opt.features & QStyleOptionViewItem::HasCheckIndicator) {
        QStyleOptionViewItem check = opt;
        check.rect = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
        check.state &= ~QStyle::State_HasFocus;
        check.state |= opt.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, widget);
    }

    QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    painter->setFont(opt.font);
    const TRowLayout layout = LayOut(opt.fontMetrics, textRect, opt.text, index.data(kLeftOutRole).toString(),
                                     index.data(kLandingRole).toString());
    const auto draw = [&](const QRect& rect, const QString& part, const QColor& colour, Qt::Alignment align) {
        if (part.isEmpty()) return;
        painter->setPen(colour);
        painter->drawText(rect, align | Qt::AlignVCenter | Qt::TextSingleLine, part);
    };
    const auto mark = [&](const QColor& colour) { return selected ? text : ReadableOn(background, colour); };
    // A dark palette's rows take lighter marks: the same red and grey would sink into them.
    // Told by the row's own colour: a focused row under a dark palette is dark too.
    const bool dark = background.lightness() < 128;
    draw(layout.LeftOutRect, layout.LeftOut, mark(MarkColour(index.data(kOnTargetRole).toBool(), dark)),
         Qt::AlignRight);
    draw(layout.LandingRect, layout.Landing, mark(dark ? QColor(175, 175, 175) : QColor(90, 90, 90)), Qt::AlignRight);
    draw(layout.NameRect, layout.Name, text, Qt::AlignLeft);
    // The folder in a quieter colour than the name.
    const auto mix = [](const QColor& a, const QColor& b, double t) {
        return QColor::fromRgbF(static_cast<float>(a.redF() * t + b.redF() * (1 - t)),
                                static_cast<float>(a.greenF() * t + b.greenF() * (1 - t)),
                                static_cast<float>(a.blueF() * t + b.blueF() * (1 - t)));
    };
    draw(layout.FolderRect, layout.Folder, mix(text, background, 0.72), Qt::AlignLeft);

    if (focused) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(opt);
        focus.rect = opt.rect;
        focus.state |= QStyle::State_KeyboardFocusChange;
        focus.backgroundColor = background;
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}

void TFileListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // The rows are as wide as the view: laid out again at its new width.
    if (event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
}

void TFileListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    if (roles == QList<int>{Qt::CheckStateRole}) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    QListView::dataChanged(topLeft, bottomRight, roles);
}

void TFileListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    // A few ranges: repaint just them. Many: the visible rows are all there
    // is to repaint anyway.
    constexpr qsizetype kFewRanges = 64;
    if (selected.size() + deselected.size() <= kFewRanges) {
        QListView::selectionChanged(selected, deselected);
        return;
    }
    viewport()->update();
}
