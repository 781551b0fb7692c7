#pragma once
// TThumbnailDelegate: draws a row of the list as the entry's thumbnail (when
// it is made) beside its title, and repaints the list as thumbnails arrive.
// Not the owner of the pictures, which must outlive it.

#include <QStyledItemDelegate>

class TEntryPictures;

class TThumbnailDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kMargin = 2;

  TThumbnailDelegate(TEntryPictures& pictures, QWidget* list);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The height of every row.
  static int RowHeight();

 private:
  TEntryPictures& pictures_;
};
