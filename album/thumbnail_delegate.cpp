/*
 * Draws each list row as a thumbnail box at its left and the ordinary item drawing beside it, all
 * rows one fixed height. The constructor repaints the whole viewport whenever the pictures report
 * a new thumbnail, so rows painted before theirs existed are drawn again. Paint asks the pictures
 * for the row's thumbnail each time and leaves the box empty while it is null.
 */
#include "thumbnail_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>

#include "entry_pictures.h"

TThumbnailDelegate::TThumbnailDelegate(TEntryPictures& pictures, QWidget* list)
    : QStyledItemDelegate(list), pictures_(pictures) {
  // A list that is not an item view gives null here, and the repaint then does nothing.
  auto* view = qobject_cast<QAbstractItemView*>(list);
  connect(&pictures_, &TEntryPictures::ThumbnailMade, this, [view] {
    if (view != nullptr) view->viewport()->update();
  });
}

int TThumbnailDelegate::RowHeight() { return TEntryPictures::kThumbnailHeight + 2 * kMargin; }

QSize TThumbnailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.rwidth() += TEntryPictures::kThumbnailWidth + 2 * kMargin;
  size.setHeight(RowHeight());
  return size;
}

void TThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem whole = option;
  initStyleOption(&whole, index);
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  // The selection's colour under the thumbnail too.
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &whole, painter, widget);
  const QRect box(option.rect.left() + kMargin, option.rect.top() + kMargin, TEntryPictures::kThumbnailWidth,
                  TEntryPictures::kThumbnailHeight);
  const QImage thumbnail = pictures_.Thumbnail(index.row());
  if (!thumbnail.isNull()) {
    // Made at the size it is drawn: no scaling here.
    const QPoint at(box.left() + (box.width() - thumbnail.width()) / 2, box.top() + (box.height() - thumbnail.height()) / 2);
    painter->drawImage(at, thumbnail);
  }
  QStyleOptionViewItem text = option;
  // box.right() is the box's last pixel, so the text starts one pixel past it plus two margins.
  text.rect.setLeft(box.right() + 1 + 2 * kMargin);
  QStyledItemDelegate::paint(painter, text, index);
}
