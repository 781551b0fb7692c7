#pragma once
// Shared pieces of the dataset tests: a small table of people, a data link
// that writes down what it hears, and a journal of the dataset's events.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/db/data_link.h"
#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/db/tests/vector_dataset.h"

namespace platform::testing {

using Journal = std::vector<std::string>;

// ID integer, NAME string(20), AGE integer.
inline std::vector<TColumn> PeopleColumns() {
  return {{"ID", ftInteger, 0, false}, {"NAME", ftString, 20, false}, {"AGE", ftInteger, 0, false}};
}

// Opens `dataSet` and appends `count` records: ID i, NAME "n<i>", AGE 20+i.
inline void FillPeople(TVectorDataSet& dataSet, int count) {
  dataSet.Open();
  for (int i = 1; i <= count; ++i)
    dataSet.AppendRecord({TVariant::Integer(i), TVariant::String("n" + std::to_string(i)), TVariant::Integer(20 + i)});
  dataSet.First();
}

// Writes the notifications it hears, prefixed with its tag.
class TProbeLink : public TDataLink {
 public:
  TProbeLink(Journal& journal, std::string tag) : journal_(journal), tag_(std::move(tag)) {}

  // The ID of each record in the link's window, read through ActiveRecord.
  std::vector<int> WindowIds() {
    std::vector<int> ids;
    const std::int32_t saved = ActiveRecord();
    for (std::int32_t row = 0; row < RecordCount(); ++row) {
      SetActiveRecord(row);
      ids.push_back(DataSet()->FieldByName("ID").AsInteger());
    }
    SetActiveRecord(saved);
    return ids;
  }

 protected:
  void ActiveChanged() override { Write("active " + std::string(Active() ? "on" : "off")); }
  void CheckBrowseMode() override { Write("check"); }
  void DataSetChanged() override { Write("changed"); }
  void DataSetScrolled(std::int32_t distance) override { Write("scrolled " + std::to_string(distance)); }
  void EditingChanged() override { Write("editing " + std::string(Editing() ? "on" : "off")); }
  void LayoutChanged() override { Write("layout"); }
  void RecordChanged(TField* field) override { Write("record " + (field ? field->FieldName() : std::string("*"))); }
  void UpdateData() override { Write("update"); }

 private:
  void Write(const std::string& text) { journal_.push_back(tag_.empty() ? text : tag_ + " " + text); }
  Journal& journal_;
  std::string tag_;
};

// Attaches every Before/After event of `dataSet` to `journal`.
inline void JournalEvents(TDataSet& dataSet, Journal& journal) {
  const auto add = [&journal](TDataSetNotifyEvent& event, const char* name) {
    event = [&journal, name](TDataSet&) { journal.push_back(name); };
  };
  add(dataSet.BeforeOpen, "BeforeOpen");
  add(dataSet.AfterOpen, "AfterOpen");
  add(dataSet.BeforeClose, "BeforeClose");
  add(dataSet.AfterClose, "AfterClose");
  add(dataSet.BeforeInsert, "BeforeInsert");
  add(dataSet.AfterInsert, "AfterInsert");
  add(dataSet.BeforeEdit, "BeforeEdit");
  add(dataSet.AfterEdit, "AfterEdit");
  add(dataSet.BeforePost, "BeforePost");
  add(dataSet.AfterPost, "AfterPost");
  add(dataSet.BeforeCancel, "BeforeCancel");
  add(dataSet.AfterCancel, "AfterCancel");
  add(dataSet.BeforeDelete, "BeforeDelete");
  add(dataSet.AfterDelete, "AfterDelete");
  add(dataSet.BeforeScroll, "BeforeScroll");
  add(dataSet.AfterScroll, "AfterScroll");
  add(dataSet.BeforeRefresh, "BeforeRefresh");
  add(dataSet.AfterRefresh, "AfterRefresh");
  add(dataSet.OnNewRecord, "OnNewRecord");
}

// The IDs of every visible record, walked from the first.
inline std::vector<int> AllIds(TDataSet& dataSet) {
  std::vector<int> ids;
  dataSet.First();
  while (!dataSet.EOF_()) {
    ids.push_back(dataSet.FieldByName("ID").AsInteger());
    dataSet.Next();
  }
  return ids;
}

}  // namespace platform::testing
