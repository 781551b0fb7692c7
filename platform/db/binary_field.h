#pragma once
// Binary columns kept in the record: TBytesField (ftBytes, exactly Size
// bytes, shorter values padded with zeros) and TVarBytesField (ftVarBytes,
// up to Size bytes and their length). AsVariant is a byte array; AsString
// gives the bytes as characters.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/db/field.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

// The base of fields holding fixed or counted bytes.
class TBinaryField : public TField {
 public:
  // The bytes of the value; false when null.
  virtual bool GetBytes(std::vector<std::uint8_t>& bytes) const = 0;
  // REQUIRES: at most Size bytes (longer values are cut).
  virtual void SetBytes(std::span<const std::uint8_t> bytes) = 0;

 protected:
  using TField::TField;

  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  TVariant GetAsVariant() const override;
  void SetAsVariantValue(const TVariant& value) override;
  void CheckTypeSize(std::int32_t size) const override;
  std::int32_t DefaultDisplayWidth() const override { return 10; }
};

// A field of a fixed number of bytes.
class TBytesField : public TBinaryField {
 public:
  TBytesField() : TBinaryField(ftBytes, 16) {}
  std::int32_t DataSize() const override { return Size(); }
  bool GetBytes(std::vector<std::uint8_t>& bytes) const override;
  void SetBytes(std::span<const std::uint8_t> bytes) override;
};

// A field of up to a fixed number of bytes.
class TVarBytesField : public TBinaryField {
 public:
  TVarBytesField() : TBinaryField(ftVarBytes, 16) {}
  std::int32_t DataSize() const override { return Size() + 2; }
  bool GetBytes(std::vector<std::uint8_t>& bytes) const override;
  void SetBytes(std::span<const std::uint8_t> bytes) override;
};

}  // namespace platform
