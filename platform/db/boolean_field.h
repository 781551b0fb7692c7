#pragma once
// TBooleanField (ftBoolean): true or false, shown and parsed as the two
// texts of DisplayValues ("True;False" by default). Parsing also accepts a
// prefix of either text (ignoring case), and "T"/"F", "Y"/"N", "1"/"0".

#include <string>

#include "platform/db/field.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

// A field holding true or false.
class TBooleanField : public TField {
 public:
  TBooleanField() : TField(ftBoolean, 0) {}

  std::int32_t DataSize() const override { return 2; }
  const std::string& DisplayValues() const noexcept { return displayValues_; }
  // "TrueText;FalseText"; a text without ';' names only the true text and
  // false shows as empty.
  void SetDisplayValues(std::string value);
  bool GetValue(bool& value) const;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override;
  TVariant GetAsVariant() const override;
  std::int32_t DefaultDisplayWidth() const override { return 5; }

 private:
  std::string displayValues_ = "True;False";
  std::string trueText_ = "True";
  std::string falseText_ = "False";
};

}  // namespace platform
