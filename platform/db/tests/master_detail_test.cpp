// Data sources, data links and the master-detail link: state and data
// notifications, AutoEdit, Enabled, ownership on destruction, and a detail
// following its master.

#include <gtest/gtest.h>

#include "platform/db/database_error.h"
#include "platform/db/master_data_link.h"
#include "platform/db/tests/dataset_fixture.h"

namespace platform::testing {
namespace {

using Ids = std::vector<int>;

// The journal is cleared after FillPeople, so only the edit, field write, post, scroll and close
// are checked. Edit gives a state change and then a whole-record data change, shown as "*" because
// the field is null. The field write gives a data change for AGE. Post asks for update data, then
// returns to Browse with a whole-record change. Next adds one more whole-record change.
TEST(DataSource, FollowsTheStateAndReportsDataChanges) {
  Journal journal;
  TVectorDataSet people(PeopleColumns());
  TDataSource source;
  source.OnStateChange = [&journal](TComponent& sender) {
    // The handler receives a TComponent, so it casts back to TDataSource to read the state.
    journal.push_back("state " + std::string(DataSetStateName(static_cast<TDataSource&>(sender).State())));
  };
  source.OnDataChange = [&journal](TDataSource&, TField* field) {
    journal.push_back("data " + (field ? field->FieldName() : std::string("*")));
  };
  source.OnUpdateData = [&journal](TComponent&) { journal.push_back("update"); };
  source.SetDataSet(&people);
  FillPeople(people, 3);
  journal.clear();

  people.Edit();
  people.FieldByName("AGE").SetAsInteger(1);
  people.Post();
  people.Next();
  people.Close();
  EXPECT_EQ(journal, (Journal{"state Edit", "data *", "data AGE", "update", "state Browse", "data *", "data *",
                              "state Inactive"}));
}

// Opening a dataset reports exactly one state change followed by one data change.
TEST(DataSource, OpeningReportsTheStateAndTheFirstData) {
  Journal journal;
  TVectorDataSet people(PeopleColumns());
  TDataSource source;
  source.OnStateChange = [&journal](TComponent&) { journal.push_back("state"); };
  source.OnDataChange = [&journal](TDataSource&, TField*) { journal.push_back("data"); };
  source.SetDataSet(&people);
  people.Open();
  EXPECT_EQ(journal, (Journal{"state", "data"}));
}

// Disabling the source reports its link inactive and the source state as dsInactive while the
// dataset stays open. The scroll made while disabled adds nothing to the journal. After
// re-enabling, the link's window shows the record reached meanwhile (id 2, one Next after id 1).
TEST(DataSource, DisabledSourceShowsItsLinksAnInactiveDataSet) {
  Journal journal;
  TVectorDataSet people(PeopleColumns());
  TDataSource source;
  source.SetDataSet(&people);
  TProbeLink link(journal, "");
  link.SetDataSource(&source);
  FillPeople(people, 2);
  EXPECT_TRUE(link.Active());
  journal.clear();
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(source.State(), dsInactive);
  people.Next();
  source.SetEnabled(true);
  EXPECT_EQ(journal, (Journal{"active off", "active on"}));
  EXPECT_EQ(link.WindowIds(), (Ids{2}));
}

// Each case gives the source's AutoEdit setting, whether the link is read-only, the dataset state
// expected after the link's Edit, and what Edit and Editing should return.
struct AutoEditCase {
  bool autoEdit;
  bool readOnlyLink;
  TDataSetState state;
  bool editing;
};

class AutoEdit : public ::testing::TestWithParam<AutoEditCase> {};

TEST_P(AutoEdit, AControlStartsEditingThroughItsSource) {
  const AutoEditCase& c = GetParam();
  Journal journal;
  TVectorDataSet people(PeopleColumns());
  TDataSource source;
  source.SetAutoEdit(c.autoEdit);
  source.SetDataSet(&people);
  TProbeLink link(journal, "");
  link.SetReadOnly(c.readOnlyLink);
  link.SetDataSource(&source);
  FillPeople(people, 2);
  EXPECT_EQ(link.Edit(), c.editing);
  EXPECT_EQ(people.State(), c.state);
  EXPECT_EQ(link.Editing(), c.editing);
}

// With AutoEdit on, the link's Edit puts the dataset into dsEdit. With AutoEdit off, the dataset
// stays in browse. A read-only link still moves the dataset into dsEdit but reports itself as not
// editing.
INSTANTIATE_TEST_SUITE_P(Cases, AutoEdit,
                         ::testing::Values(AutoEditCase{true, false, dsEdit, true},
                                           AutoEditCase{false, false, dsBrowse, false},
                                           AutoEditCase{true, true, dsEdit, false}));

// Destroying the dataset clears the source's dataset and deactivates the link. Destroying the
// source afterwards clears the link's source and dataset, so it reports 0 records.
TEST(DataSource, DestructionOnEitherSideDetaches) {
  Journal journal;
  auto people = std::make_unique<TVectorDataSet>(PeopleColumns());
  auto source = std::make_unique<TDataSource>();
  TProbeLink link(journal, "");
  source->SetDataSet(people.get());
  link.SetDataSource(source.get());
  FillPeople(*people, 2);
  people.reset();
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  source.reset();
  EXPECT_EQ(link.DataSource(), nullptr);
  EXPECT_EQ(link.DataSet(), nullptr);
  EXPECT_EQ(link.RecordCount(), 0);
}

// The buffer count of 3 exceeds the 2 records, so the window holds only indexes 0 and 1; 2 and -1
// both throw.
TEST(DataSource, LinksOutsideTheirWindowAreRefused) {
  Journal journal;
  TVectorDataSet people(PeopleColumns());
  TDataSource source;
  source.SetDataSet(&people);
  TProbeLink link(journal, "");
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  FillPeople(people, 2);
  EXPECT_EQ(link.RecordCount(), 2);
  EXPECT_THROW(link.SetActiveRecord(2), EDatabaseError);
  EXPECT_THROW(link.SetActiveRecord(-1), EDatabaseError);
}

// --- Master and detail --------------------------------------------------------

class MasterDetail : public ::testing::Test {
 protected:
  // The orders' PERSON values 1,2,2,3,3,3 with IDs 1..6 give person 1 order 1, person 2 orders 2-3
  // and person 3 orders 4-6. The journal is cleared at the end so each test sees only its own
  // hooks.
  MasterDetail()
      : people(PeopleColumns()),
        orders({{"ID", ftInteger, 0, false}, {"PERSON", ftInteger, 0, false}, {"ITEM", ftString, 10, false}}) {
    people.SetName("People");
    orders.SetName("Orders");
    FillPeople(people, 3);
    orders.Open();
    int id = 1;
    for (int person : {1, 2, 2, 3, 3, 3})
      orders.AppendRecord({TVariant::Integer(id++), TVariant::Integer(person), TVariant::String("item")});
    peopleSource.SetDataSet(&people);
    ordersSource.SetDataSet(&orders);
    orders.hookJournal = &journal;
    // The master's ID is matched against the detail's PERSON.
    orders.SetMasterFields("ID", "PERSON");
    orders.SetMasterSource(&peopleSource);
    journal.clear();
  }

  // The journal is declared first so it is destroyed after the datasets, whose hookJournal points
  // at it.
  Journal journal;
  TVectorDataSet people;
  TVectorDataSet orders;
  TDataSource peopleSource;
  TDataSource ordersSource;
};

// Only two MasterChange entries appear, one for Next and one for Last, because the journal was
// cleared after linking.
TEST_F(MasterDetail, TheDetailShowsTheMastersRecordsAndFollowsItsMoves) {
  EXPECT_EQ(AllIds(orders), (Ids{1}));
  people.Next();
  EXPECT_EQ(AllIds(orders), (Ids{2, 3}));
  people.Last();
  EXPECT_EQ(AllIds(orders), (Ids{4, 5, 6}));
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "MasterChange"), 2);
}

// While the master is closed the detail is unfiltered and shows all 6 orders; reopening filters it
// back to person 1.
TEST_F(MasterDetail, ClosingTheMasterReleasesTheDetail) {
  people.Close();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "MasterDisable"), 1);
  EXPECT_EQ(orders.RecordCount(), 6);
  people.Open();
  EXPECT_EQ(AllIds(orders), (Ids{1}));
}

// The master is on person 2, so Append fills PERSON with 2. The posted order 7 then appears after
// that person's orders 2 and 3.
TEST_F(MasterDetail, NewDetailRecordsTakeTheMastersKey) {
  people.Next();
  orders.Append();
  EXPECT_EQ(orders.FieldByName("PERSON").AsInteger(), 2);
  orders.FieldByName("ID").SetAsInteger(7);
  orders.Post();
  EXPECT_EQ(AllIds(orders), (Ids{2, 3, 7}));
}

// Moving the master while the detail is editing posts the detail edit. The changed ITEM is
// therefore still there after moving back.
TEST_F(MasterDetail, TheMasterMovingPostsThePendingDetailEdit) {
  people.Next();
  orders.Edit();
  orders.FieldByName("ITEM").SetAsString("changed");
  people.Next();
  EXPECT_EQ(orders.State(), dsBrowse);
  people.Prior();
  EXPECT_EQ(orders.FieldByName("ITEM").AsString(), "changed");
}

// Changing the master's link field ID to 3 refilters the detail at once. Changing a non-link field
// produces no hook at all.
TEST_F(MasterDetail, AMasterFieldEditRefreshesTheDetail) {
  people.Edit();
  people.FieldByName("ID").SetAsInteger(3);
  EXPECT_EQ(AllIds(orders), (Ids{4, 5, 6}));
  journal.clear();
  people.FieldByName("NAME").SetAsString("not a link field");
  EXPECT_TRUE(journal.empty());
  people.Cancel();
}

// ordersSource shows orders, whose master is people, so making people a detail of orders would
// close a loop. The error message is prefixed with the dataset name.
TEST_F(MasterDetail, CircularLinksAreRefused) {
  try {
    people.SetMasterSource(&ordersSource);
    FAIL() << "a circular link was accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "People: Circular datalinks are not allowed");
  }
  TDataSource loop;
  EXPECT_THROW(orders.SetMasterSource(&ordersSource), EDatabaseError);
  // A source cannot show a dataset that is a detail of it.
  TVectorDataSet detail(PeopleColumns());
  // detail's master is loop, so loop showing detail would point back at itself.
  detail.SetMasterSource(&loop);
  EXPECT_THROW(loop.SetDataSet(&detail), EDatabaseError);
  // The orders' source leads back to the people through the master link.
  EXPECT_TRUE(people.IsLinkedTo(&ordersSource));
  EXPECT_FALSE(orders.IsLinkedTo(&peopleSource));
}

// An unknown name throws and leaves the field list empty. "ID;AGE" resolves, in order, to the
// master's own field objects.
TEST_F(MasterDetail, UnknownMasterFieldsAreReported) {
  TMasterDataLink link(orders);
  link.SetDataSource(&peopleSource);
  EXPECT_THROW(link.SetFieldNames("NOPE"), EDatabaseError);
  EXPECT_TRUE(link.Fields().empty());
  link.SetFieldNames("ID;AGE");
  ASSERT_EQ(link.Fields().size(), 2u);
  EXPECT_EQ(link.Fields()[1], &people.FieldByName("AGE"));
  EXPECT_EQ(link.DetailDataSet(), &orders);
}

}  // namespace
}  // namespace platform::testing
