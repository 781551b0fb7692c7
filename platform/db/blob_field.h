#pragma once
// BLOB fields: values of any length kept outside the record and moved
// through the dataset's CreateBlobStream. TBlobField (ftBlob, and the other
// binary BLOB kinds through BlobType), TGraphicField (ftGraphic), TMemoField
// (ftMemo, ftFmtMemo: ANSI text) and TWideMemoField (ftWideMemo: UTF-16 text,
// stored as its units). An empty value written is a null value.
//
// Notifies: writing through the field marks it Modified; the dataset's
// BLOB stream sends the field-change notification when it closes.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/field.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

// A field of any number of bytes, read and written through a BLOB stream.
class TBlobField : public TField {
 public:
  TBlobField() : TBlobField(ftBlob) {}

  TFieldType BlobType() const noexcept { return DataType(); }
  // REQUIRES: a BLOB kind; the dataset is closed.
  void SetBlobType(TFieldType type);
  // Bytes of the current value (0 for null).
  std::int64_t BlobSize() const;
  bool Modified() const noexcept { return modified_; }
  void SetModified(bool value) noexcept { modified_ = value; }

  // Replaces the value with the rest of `stream`; copies the value to
  // `stream` at its position.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  std::vector<std::uint8_t> AsBytes() const;
  void SetAsBytes(const std::vector<std::uint8_t>& bytes);

  void Clear() override;

 protected:
  explicit TBlobField(TFieldType type) : TField(type, 0) {}

  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  TVariant GetAsVariant() const override;
  void SetAsVariantValue(const TVariant& value) override;
  void GetText(std::string& text, bool displayText) const override;
  void CheckTypeSize(std::int32_t size) const override;
  // The whole value as bytes, through a read stream.
  std::string ReadAll() const;
  void WriteAll(const void* data, std::size_t size);

 private:
  bool modified_ = false;
};

// A BLOB field that holds a picture.
class TGraphicField : public TBlobField {
 public:
  TGraphicField() : TBlobField(ftGraphic) {}
};

// A BLOB field that holds single-byte text.
class TMemoField : public TBlobField {
 public:
  TMemoField() : TBlobField(ftMemo) {}

 protected:
  explicit TMemoField(TFieldType type) : TBlobField(type) {}
  TVariant GetAsVariant() const override;
  void GetText(std::string& text, bool displayText) const override;
};

// A BLOB field that holds UTF-16 text.
class TWideMemoField : public TMemoField {
 public:
  TWideMemoField() : TMemoField(ftWideMemo) {}

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  std::u16string GetAsWideString() const override;
  void SetAsWideStringValue(const std::u16string& value) override;
  TVariant GetAsVariant() const override;
};

}  // namespace platform
