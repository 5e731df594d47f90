#include "gui/uFileListModel.h"

#include <QApplication>
#include <QPainter>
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
        background = even ? PlainEven() : PlainOdd();
    }
    // The rows' own colours are light whatever the desktop's theme: a dark
    // theme's light text would vanish on them.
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
    // Why the fill left the row out, then what the file lands as, at the
    // row's right; the path keeps the rest.
    const auto atRight = [&](const QString& part, const QColor& colour) {
        if (part.isEmpty()) return;
        const QRect partRect = textRect.adjusted(0, 0, -4, 0);
        const int width = opt.fontMetrics.horizontalAdvance(part);
        painter->setPen(selected ? text : ReadableOn(background, colour));
        painter->drawText(partRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, part);
        textRect.setRight(std::max(textRect.left(), partRect.right() - width - 12));
    };
    atRight(index.data(kLeftOutRole).toString(), QColor(176, 0, 32));
    atRight(index.data(kLandingRole).toString(), QColor(90, 90, 90));
    painter->setPen(text);
    // Never shortened: the whole path or what the row can show of it.
    painter->drawText(textRect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, opt.text);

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
