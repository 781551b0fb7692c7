/*
 * Reads and writes BLOB values through a stream the dataset creates for the field: ReadAll and
 * WriteAll are the two paths, and every conversion (string, bytes, variant, stream copy, Clear)
 * goes through one of them. WriteAll marks the field modified and destroys its stream to hand the
 * value over, and BlobSize opens a read stream only to ask its size. The memo kinds differ only in
 * how values show as variants and text; TWideMemoField keeps UTF-16 units as raw bytes and
 * converts through ANSI for string access.
 */
#include "platform/db/blob_field.h"

#include <cstring>

#include "platform/db/database_error.h"
#include "platform/db/dataset.h"
#include "platform/rtl/code_page.h"

namespace platform {

void TBlobField::SetBlobType(TFieldType type) {
  // The kind can change only while the dataset is closed; a field with no dataset is not checked.
  if (DataSet() != nullptr) DataSet()->CheckInactive();
  if (!IsBlobType(type)) DatabaseErrorFmt(db_msg::UnsupportedFieldType, {DisplayName()}, DataSet());
  SetDataType(type);
}

void TBlobField::CheckTypeSize(std::int32_t size) const {
  // Size 0 is allowed for BLOB kinds; only negative sizes are refused.
  if (size < 0) DatabaseErrorFmt(db_msg::InvalidFieldSize, {size, DisplayName()}, DataSet());
}

std::string TBlobField::ReadAll() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(db_msg::FieldHasNoDataSet, {DisplayName()}, this);
  // CreateBlobStream takes a non-const field, so the const reader casts constness away to open a
  // read stream.
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  // The buffer is sized from the stream's reported Size, then filled in a loop because one Read
  // may return fewer bytes.
  std::string bytes(static_cast<std::size_t>(stream->Size()), '\0');
  stream->SetPosition(0);
  std::int64_t done = 0;
  while (done < static_cast<std::int64_t>(bytes.size())) {
    const std::int64_t read = stream->Read(bytes.data() + done, static_cast<std::int64_t>(bytes.size()) - done);
    // A zero or negative read ends the loop, and the resize below drops the unfilled tail, e.g. a
    // reported size of 10 with 6 bytes read returns 6 bytes.
    if (read <= 0) break;
    done += read;
  }
  bytes.resize(static_cast<std::size_t>(done));
  return bytes;
}

void TBlobField::WriteAll(const void* data, std::size_t size) {
  if (DataSet() == nullptr) DatabaseErrorFmt(db_msg::FieldHasNoDataSet, {DisplayName()}, this);
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(*this, bmWrite);
  // For size 0 nothing is written, so Clear and an empty string leave the write stream empty.
  if (size > 0) stream->Write(data, static_cast<std::int64_t>(size));
  // Set before the stream is destroyed, so Modified is already true when the stream closes.
  modified_ = true;
  // Destroying the stream hands the value to the record.
  stream.reset();
}

std::int64_t TBlobField::BlobSize() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(db_msg::FieldHasNoDataSet, {DisplayName()}, this);
  return DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead)->Size();
}

void TBlobField::LoadFromStream(TStream& stream) {
  std::string bytes;
  // The source is read from its current position in 8 KB chunks until a read returns nothing, and
  // the whole rest is gathered before the single write.
  char chunk[8192];
  for (;;) {
    const std::int64_t read = stream.Read(chunk, sizeof chunk);
    if (read <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(read));
  }
  WriteAll(bytes.data(), bytes.size());
}

void TBlobField::SaveToStream(TStream& stream) const {
  const std::string bytes = ReadAll();
  // An empty value writes nothing to the target.
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

std::vector<std::uint8_t> TBlobField::AsBytes() const {
  const std::string bytes = ReadAll();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void TBlobField::SetAsBytes(const std::vector<std::uint8_t>& bytes) { WriteAll(bytes.data(), bytes.size()); }

void TBlobField::Clear() { WriteAll(nullptr, 0); }

std::string TBlobField::GetAsString() const { return ReadAll(); }

void TBlobField::SetAsStringValue(const std::string& value) { WriteAll(value.data(), value.size()); }

TVariant TBlobField::GetAsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant::ByteArray(AsBytes());
}

void TBlobField::SetAsVariantValue(const TVariant& value) {
  if (value.VarType() == varByteArray)
    SetAsBytes(value.AsByteArray());
  else
    TField::SetAsVariantValue(value);
}

namespace {

// "(Name)" for an empty value, "(NAME)" when there is one.
std::string Placeholder(std::string_view name, bool null) {
  std::string text = "(" + std::string(name) + ")";
  // Only ASCII lowercase letters are raised (32 below uppercase), so "(Blob)" becomes "(BLOB)"
  // when a value is present.
  if (!null)
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return text;
}

}  // namespace

void TBlobField::GetText(std::string& text, bool displayText) const {
  // Display text is a placeholder rather than the bytes; only ftGraphic shows the graphic name,
  // every other kind here shows Blob.
  if (displayText)
    text = Placeholder(DataType() == ftGraphic ? "Graphic" : "Blob", IsNull());
  else
    text = GetAsString();
}

TVariant TMemoField::GetAsVariant() const {
  if (IsNull()) return TVariant::Null();
  // Memo variants are strings, not byte arrays.
  return TVariant::String(GetAsString());
}

void TMemoField::GetText(std::string& text, bool displayText) const {
  // TWideMemoField inherits this, so a wide memo shows "(WideMemo)" or "(WIDEMEMO)".
  if (displayText)
    text = Placeholder(DataType() == ftWideMemo ? "WideMemo" : "Memo", IsNull());
  else
    text = GetAsString();
}

std::u16string TWideMemoField::GetAsWideString() const {
  const std::string bytes = ReadAll();
  // Two bytes make one UTF-16 unit in host order; an odd trailing byte is dropped, e.g. 5 bytes
  // give 2 units.
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

// Each unit is written as its two bytes, so n units store 2n bytes.
void TWideMemoField::SetAsWideStringValue(const std::u16string& value) { WriteAll(value.data(), value.size() * 2); }

std::string TWideMemoField::GetAsString() const { return WideToAnsi(GetAsWideString()); }

void TWideMemoField::SetAsStringValue(const std::string& value) { SetAsWideStringValue(AnsiToWide(value)); }

TVariant TWideMemoField::GetAsVariant() const {
  if (IsNull()) return TVariant::Null();
  // A wide memo's variant keeps the UTF-16 text as an OleStr rather than converting it to ANSI.
  return TVariant::OleStr(GetAsWideString());
}

}  // namespace platform
