// The join operator: an index-assisted nested loop over two inputs.

#include <cstring>
#include <utility>

#include "engine/access/local_cursor.h"
#include "engine/client/names.h"
#include "engine/expr/expr_logic.h"
#include "engine/sql/relational_operator.h"
#include "engine/storage/exception.h"
#include "engine/storage/temporary_limits.h"

namespace halvex {

namespace {

// Lookups after which a join stops remembering inner rows when fewer than a
// quarter of them found their key remembered.
constexpr std::int64_t kMemoTrial = 65536;

// The position of an input column in that input's result.
std::int32_t ResultIndexOf(const THalvexAO& input, std::int32_t column) {
  const std::vector<std::int32_t>& projection = input.Projection();
  for (std::size_t i = 0; i < projection.size(); ++i)
    if (projection[i] == column) return static_cast<std::int32_t>(i);
  return -1;
}

// A whole-number value as the variant holds it, without the conversion
// machinery (this runs per outer row); false for any other value.
template <typename T>
bool ReadWhole(const THalvexVariant& value, std::int64_t& out) {
  if (value.DataSize() < static_cast<std::int32_t>(sizeof(T))) return false;
  T v;
  std::memcpy(&v, value.Data(), sizeof v);
  out = static_cast<std::int64_t>(v);
  return true;
}

bool WholeNumberOf(const THalvexVariant& value, std::int64_t& out) {
  if (value.IsNull()) return false;
  switch (value.DataType()) {
    case hbtInt8: return ReadWhole<std::int8_t>(value, out);
    case hbtInt16: return ReadWhole<std::int16_t>(value, out);
    case hbtInt32: return ReadWhole<std::int32_t>(value, out);
    case hbtInt64: return ReadWhole<std::int64_t>(value, out);
    case hbtUInt8: return ReadWhole<std::uint8_t>(value, out);
    case hbtUInt16: return ReadWhole<std::uint16_t>(value, out);
    case hbtUInt32: return ReadWhole<std::uint32_t>(value, out);
    default: return false;
  }
}

}  // namespace

// Lays out the output columns as every left column followed by every right column, so leftCount_
// marks where the right side starts and projection_ is the identity over them all. With natural
// set, each pair of equally named left and right columns becomes a join pair. A name that repeats
// on one side yields one pair per combination. The explicit field lists are used only when natural
// is false.
THalvexAOJoin::THalvexAOJoin(std::unique_ptr<THalvexAO> left, std::unique_ptr<THalvexAO> right,
                             std::uint8_t joinType, bool natural,
                             const std::vector<std::pair<std::string, std::string>>& leftFields,
                             const std::vector<std::pair<std::string, std::string>>& rightFields)
    : joinType_(joinType) {
  left_ = std::move(left);
  right_ = std::move(right);
  AddInputColumns(*left_, false);
  leftCount_ = static_cast<std::int32_t>(columns_.size());
  AddInputColumns(*right_, false);
  for (std::size_t i = 0; i < columns_.size(); ++i) projection_.push_back(static_cast<std::int32_t>(i));
  if (natural) {
    std::vector<std::pair<std::string, std::string>> l;
    std::vector<std::pair<std::string, std::string>> r;
    for (std::int32_t i = 0; i < leftCount_; ++i)
      for (std::size_t j = static_cast<std::size_t>(leftCount_); j < columns_.size(); ++j)
        if (SameName(columns_[static_cast<std::size_t>(i)].Name, columns_[j].Name)) {
          l.emplace_back("", columns_[static_cast<std::size_t>(i)].Name);
          r.emplace_back("", columns_[j].Name);
        }
    ResolveJoinFields(l, r);
  } else {
    ResolveJoinFields(leftFields, rightFields);
  }
}

void THalvexAOJoin::CheckJoinFields() const {
  // Join type 0 is the only type allowed to have no join columns; every other type raises here
  // when neither resolution nor extraction produced a pair.
  if (joinType_ != 0 && leftColumns_.empty()) RaiseHalvex(10333, THalvexMessage::EmptyFieldListCount, {0});
}

THalvexAOJoin::~THalvexAOJoin() = default;

void THalvexAOJoin::ResolveJoinFields(const std::vector<std::pair<std::string, std::string>>& leftFields,
                                      const std::vector<std::pair<std::string, std::string>>& rightFields) {
  // The lists are paired by position, so unequal lengths are rejected before any name is resolved.
  if (leftFields.size() != rightFields.size())
    RaiseHalvex(10330, THalvexMessage::DifferentListsLength,
                {static_cast<std::int64_t>(leftFields.size()), static_cast<std::int64_t>(rightFields.size())});
  std::vector<std::int32_t> matches;
  for (std::size_t i = 0; i < leftFields.size(); ++i) {
    // USING and NATURAL name each column in its own input.
    auto resolve = [&](THalvexAO& input, const std::pair<std::string, std::string>& field, std::int32_t code) {
      // matches is reused across calls; only its last entry is read, and only when exactly one
      // column was found.
      const std::int32_t found = input.FindColumns(field.first, field.second, matches);
      // The last argument is 1 when the name was ambiguous (several columns) and 0 when nothing
      // was found, so one message covers both cases.
      if (found != 1)
        RaiseHalvex(code, THalvexMessage::InvalidJoinField,
                    {field.first, field.second, static_cast<std::int64_t>(i), found > 0 ? 1 : 0});
      // The index is converted to a position in the input's result, which is what ResultValue and
      // ResultFieldNo take; it is -1 when the projection omits the column.
      return ResultIndexOf(input, matches.back());
    };
    leftColumns_.push_back(resolve(*left_, leftFields[i], 10331));
    rightColumns_.push_back(resolve(*right_, rightFields[i], 10332));
  }
}

// Turns WHERE equalities into join pairs when both sides are bare fields on different inputs. For
// a.x = b.y, with x only in the left and y only in the right, the left list gains x and the right
// gains y, whichever order they were written in. The conjunct is then erased, since the lookup
// enforces it. Returns how many were taken.
std::int32_t THalvexAOJoin::ExtractJoinFields(std::vector<THalvexExprNodePtr>& conjuncts) {
  std::int32_t found = 0;
  std::vector<std::int32_t> matches;
  for (auto it = conjuncts.begin(); it != conjuncts.end();) {
    auto* comparison = dynamic_cast<THalvexExprNodeComparison*>(it->get());
    if (comparison == nullptr || comparison->Operator != THalvexExprOp::Equal || comparison->ChildCount() != 2) {
      ++it;
      continue;
    }
    auto* a = dynamic_cast<THalvexExprNodeField*>(&comparison->Child(0));
    auto* b = dynamic_cast<THalvexExprNodeField*>(&comparison->Child(1));
    if (a == nullptr || b == nullptr) {
      ++it;
      continue;
    }
    auto locate = [&](THalvexExprNodeField& field, std::int32_t& side) {
      const bool inLeft = left_->FindColumns(field.TableQualifier(), field.FieldName(), matches) == 1;
      const std::int32_t l = inLeft ? matches.back() : -1;
      const bool inRight = right_->FindColumns(field.TableQualifier(), field.FieldName(), matches) == 1;
      const std::int32_t r = inRight ? matches.back() : -1;
      // A name found in both inputs or in neither cannot be given a side, so the equality stays a
      // plain condition.
      if (inLeft == inRight) return -1;
      side = inLeft ? 0 : 1;
      return inLeft ? ResultIndexOf(*left_, l) : ResultIndexOf(*right_, r);
    };
    std::int32_t sideA = -1;
    std::int32_t sideB = -1;
    const std::int32_t ca = locate(*a, sideA);
    const std::int32_t cb = locate(*b, sideB);
    if (ca < 0 || cb < 0 || sideA == sideB) {
      ++it;
      continue;
    }
    leftColumns_.push_back(sideA == 0 ? ca : cb);
    rightColumns_.push_back(sideA == 0 ? cb : ca);
    ++found;
    // erase returns the next element, so the iterator is not advanced on this path.
    it = conjuncts.erase(it);
  }
  return found;
}

void THalvexAOJoin::DistributeCondition(std::vector<THalvexExprNodePtr>& conjuncts, bool stop) {
  if (!stop) {
    // Only the side whose rows an outer join keeps may be filtered below it.
    if (joinType_ == 0 || joinType_ == 1) {
      left_->DistributeCondition(conjuncts, false);
      right_->DistributeCondition(conjuncts, false);
    } else if (joinType_ == 2) {
      left_->DistributeCondition(conjuncts, false);
    } else if (joinType_ == 3) {
      right_->DistributeCondition(conjuncts, false);
    }
  }
  // After the allowed inputs have taken what they can, the base version is called with stop set so
  // that nothing is pushed further down from here.
  THalvexAO::DistributeCondition(conjuncts, true);
}

void THalvexAOJoin::DistributeOnCondition(std::vector<THalvexExprNodePtr>& conjuncts) {
  // Types 0 and 1 keep no unmatched rows, so ON behaves exactly like WHERE.
  if (joinType_ <= 1) {
    DistributeCondition(conjuncts, false);
    return;
  }
  // ON decides which rows match; it removes no row of the kept side. What
  // only the null-supplying side sees filters that side; the rest is tested
  // per pair.
  if (joinType_ == 2) right_->DistributeCondition(conjuncts, false);
  if (joinType_ == 3) left_->DistributeCondition(conjuncts, false);
  for (auto it = conjuncts.begin(); it != conjuncts.end();) {
    // Conditions that need both sides become per-pair tests. Anything this join cannot resolve
    // stays in conjuncts for the caller.
    if ((*it)->IsResolvableIn(*this)) {
      matchCondition_.push_back(std::move(*it));
      it = conjuncts.erase(it);
    } else {
      ++it;
    }
  }
}

// Decides which input drives the loop (the outer input) and which is searched once per outer row
// (the inner). Types 0 and 2 always drive from the left and type 3 from the right. For the other
// types, the side whose first join column leads an index becomes the inner. When both or neither
// qualify, the larger input becomes the inner, and a tie keeps the left as outer.
void THalvexAOJoin::ChooseOuter() {
  switch (joinType_) {
    case 0:
    case 2:
      leftOuter_ = true;
      return;
    case 3:
      leftOuter_ = false;
      return;
    default:
      break;
  }
  auto indexed = [](THalvexAO& input, const std::vector<std::int32_t>& columns) {
    THalvexLocalCursor* cursor = input.ResultCursor();
    if (cursor == nullptr || columns.empty()) return false;
    const std::string name = cursor->FieldDefs.Items(input.ResultFieldNo(columns.front()))->Name();
    const THalvexFieldDef& field = *cursor->FieldDefs.Items(input.ResultFieldNo(columns.front()));
    for (std::int32_t i = 0; i < cursor->IndexDefs.Count(); ++i) {
      const THalvexIndexDef& index = *cursor->IndexDefs.Items(i);
      if (index.Columns.empty() || !SameName(index.Columns.front().FieldName, name)) continue;
      // On a text field, an index that leads with a case-insensitive column is not counted, since
      // its order need not match the exact equality the lookup tests.
      const bool text = field.FieldType() >= 1 && field.FieldType() <= 4;
      if (text && index.Columns.front().CaseInsensitive != 0) continue;
      return true;
    }
    return false;
  };
  const bool leftIndexed = indexed(*left_, leftColumns_);
  const bool rightIndexed = indexed(*right_, rightColumns_);
  if (leftIndexed != rightIndexed) {
    leftOuter_ = rightIndexed;
    return;
  }
  // For example, with 1000 left rows and 50 right rows, leftOuter_ becomes false: the 50 right
  // rows drive lookups into the 1000.
  leftOuter_ = left_->RecordCount() > right_->RecordCount() ? false : true;
}

// Installs on the inner an AND of inner-column = constant equalities, one per join pair.
// placeholders_[i] is the constant Advance overwrites with outer column i before each search. With
// no join columns, no filter is installed and every outer row rescans the whole inner.
void THalvexAOJoin::BuildLookup() {
  placeholders_.clear();
  if (leftColumns_.empty()) return;
  THalvexAO& inner = Inner();
  THalvexLocalCursor* cursor = inner.ResultCursor();
  if (cursor == nullptr) RaiseHalvex(11300, THalvexMessage::NilPointer);
  const std::vector<std::int32_t>& innerColumns = leftOuter_ ? rightColumns_ : leftColumns_;
  auto root = std::make_unique<THalvexExprNodeBoolean>(THalvexExprOp::And);
  for (std::int32_t column : innerColumns) {
    auto comparison = std::make_unique<THalvexExprNodeComparison>(THalvexExprOp::Equal, true);
    const std::string& name = cursor->FieldDefs.Items(inner.ResultFieldNo(column))->Name();
    comparison->AddChild(std::make_unique<THalvexExprNodeField>("", name, cursor));
    auto* placeholder = static_cast<THalvexExprNodeConst*>(comparison->AddChild(std::make_unique<THalvexExprNodeConst>()));
    placeholders_.push_back(placeholder);
    root->AddChild(std::move(comparison));
  }
  inner.SetLookupFilter(std::move(root));
  // A single key column also gets a direct key lookup, which is the path LookupInner and the memo
  // rely on.
  if (innerColumns.size() == 1) inner.PrepareKeyLookup(innerColumns.front());
}

void THalvexAOJoin::Materialize() {
  for (THalvexExprNodePtr& conjunct : matchCondition_) {
    // Match conditions are bound and prepared before the pass so that InnerMatches can evaluate
    // them per pair.
    conjunct->BindToOperator(this);
    conjunct->Prepare();
  }
  // The outer side must be chosen before BuildLookup, which puts the filter on whichever side is
  // inner.
  ChooseOuter();
  BuildLookup();
  matchedIds_.clear();
  // Only Advance sets lookupRan_, so it is true after the base Materialize only if a row pass with
  // a lookup ran inside it.
  lookupRan_ = false;
  lookupIndex_.clear();
  THalvexAO::Materialize();
  memo_.Free();
  fromMemo_ = false;
  memoRow_ = nullptr;
  // What the inner's search walked, while its lookup is still installed.
  if (lookupRan_)
    if (const THalvexLocalCursor* cursor = Inner().ResultCursor())
      if (const auto* index = cursor->IndexDefs.FindByObjectID(cursor->LastSearchIndexID)) lookupIndex_ = index->Name();
  // The inner's result may serve again (re-execution) without the lookup.
  if (!placeholders_.empty() || inTail_) Inner().SetLookupFilter(nullptr);
  placeholders_.clear();
}

// Every ON condition must be true; false and unknown both reject the pair.
bool THalvexAOJoin::InnerMatches() {
  for (const THalvexExprNodePtr& conjunct : matchCondition_)
    if (conjunct->EvaluateTruth() != THalvexTruth::True) return false;
  return true;
}

// Moves to the next output row. With fresh set, it starts a new outer row; otherwise it resumes
// the inner scan after the last match. It returns on a matched pair, on a null-padded outer row
// (inner columns read NULL), or at the end of input. For type 4, the end of the outer input starts
// the tail of unmatched inner rows.
void THalvexAOJoin::Advance(bool fresh) {
  THalvexAO& outer = Outer();
  THalvexAO& inner = Inner();
  const std::vector<std::int32_t>& outerColumns = leftOuter_ ? leftColumns_ : rightColumns_;
  for (;;) {
    innerNull_ = false;
    if (fresh) {
      if (outer.Eof()) break;
      outerMatched_ = false;
      bool nullKey = false;
      for (std::size_t i = 0; i < placeholders_.size(); ++i) {
        outer.ResultValue(outerColumns[i], placeholders_[i]->Value);
        nullKey = nullKey || placeholders_[i]->Value.IsNull();
      }
      if (nullKey) {
        // NULL equals nothing: no inner row can match.
        if (joinType_ >= 2) {
          innerNull_ = true;
          outerMatched_ = true;
          return;
        }
        outer.Next();
        continue;
      }
      fromMemo_ = false;
      memoRow_ = nullptr;
      if (placeholders_.size() == 1) {
        LookupInner();
      } else {
        // With several key columns, the inner re-evaluates its installed filter against the new
        // placeholder values.
        if (!placeholders_.empty()) inner.RefreshLookup();
        inner.First();
      }
      if (!placeholders_.empty()) lookupRan_ = true;
    } else {
      InnerNext();
    }
    fresh = false;
    while (!InnerEof()) {
      if (InnerMatches()) {
        outerMatched_ = true;
        // Type 4 remembers each inner row that matched so that the tail can skip it.
        if (joinType_ == 4) {
          const TRecordID& id = inner.ResultCursor()->CurrentRecordID;
          // The key packs the page number above a 16-bit item number. For example, page 3, item 5
          // gives 3 << 16 | 5 = 196613.
          matchedIds_.insert(static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.PageNo)) << 16 |
                             static_cast<std::uint16_t>(id.PageItemNo));
        }
        return;
      }
      InnerNext();
    }
    // The inner was exhausted without a single match for this outer row, so it is emitted once
    // with the inner side NULL.
    if (!outerMatched_ && joinType_ >= 2) {
      innerNull_ = true;
      outerMatched_ = true;
      return;
    }
    outer.Next();
    fresh = true;
  }
  // The outer input is exhausted: a full join goes on with the inner rows
  // that matched nothing.
  if (joinType_ != 4) {
    eof_ = true;
    return;
  }
  inTail_ = true;
  inner.SetLookupFilter(nullptr);
  placeholders_.clear();
  inner.First();
  SkipMatchedInner();
}

// The memo keeps copies of inner result buffers per key value, so that repeated outer keys skip
// the search.
bool THalvexAOJoin::MemoAllowed() const {
  // One whole-number key decided by the index alone: the rows a key lists
  // depend on nothing else while the pass runs under its read locks. The full
  // join's tail needs the inner's own positions; BLOB values live in the
  // inner's storage, not in a copy of its buffer.
  if (placeholders_.size() != 1 || joinType_ == 4 || !Inner().ExternalFilterIsLookupOnly()) return false;
  const THalvexLocalCursor* cursor = Inner().ResultCursor();
  // The memo copies rows of AllocSize bytes from the result buffer, so a cursor without a positive
  // size or a buffer cannot be remembered.
  if (cursor == nullptr || cursor->AllocSize <= 0 || Inner().ResultBuffer() == nullptr) return false;
  for (std::int32_t i = 0; i < cursor->FieldDefs.Count(); ++i)
    if (IsBlobBaseType(cursor->FieldDefs.Items(i)->BaseType())) return false;
  return true;
}

// Positions the inner on the rows for the single key. On a remembered key, it reads the memo. On a
// new key, it copies every row into the memo and reads them back from there. Once the memo has
// refused a key, later new keys go straight to the inner. Keys that are NULL or not whole numbers
// always search the inner.
void THalvexAOJoin::LookupInner() {
  THalvexAO& inner = Inner();
  const THalvexVariant& key = placeholders_.front()->Value;
  std::int64_t value = 0;
  if (memo_.Active() && WholeNumberOf(key, value)) {
    std::int64_t first = 0;
    std::int64_t count = 0;
    ++memoLookups_;
    if (memo_.Find(value, first, count)) {
      ++memoHits_;
      CountAO(&THalvexAOStatistics::JoinLookupsRemembered);
      ReadFromMemo(first, count);
      return;
    }
    // Keys that seldom come again are not worth their copies.
    if (memoLookups_ >= kMemoTrial && memoHits_ * 4 < memoLookups_) {
      memo_.Free();
    } else if (!memoFull_) {
      inner.LookupKey(key);
      memo_.Begin();
      bool kept = true;
      // Copying stops at the first row the memo refuses.
      for (inner.First(); kept && !inner.Eof(); inner.Next()) kept = memo_.Add(inner.ResultBuffer());
      if (kept && memo_.End(value, first, count)) {
        ReadFromMemo(first, count);
        return;
      }
      if (!kept) memo_.Abandon();
      // From now on, unremembered keys are searched directly. The inner is rewound because the
      // copy loop left it at its end.
      memoFull_ = true;
      inner.First();
      return;
    }
  }
  inner.LookupKey(key);
  inner.First();
}

// The remembered rows for a key occupy positions first to first + count - 1. A key with no rows
// gives an empty range and no current row.
void THalvexAOJoin::ReadFromMemo(std::int64_t first, std::int64_t count) {
  fromMemo_ = true;
  memoAt_ = first;
  memoEnd_ = first + count;
  memoRow_ = count > 0 ? memo_.Row(first) : nullptr;
}

void THalvexAOJoin::InnerNext() {
  if (!fromMemo_) {
    Inner().Next();
    return;
  }
  // memoAt_ never passes memoEnd_, so calling this again at the end keeps memoRow_ null.
  if (memoAt_ < memoEnd_) ++memoAt_;
  memoRow_ = memoAt_ < memoEnd_ ? memo_.Row(memoAt_) : nullptr;
}

// Positions the inner on its next row whose record id was never matched, and marks the outer side
// NULL for it. It ends the join when none remain.
void THalvexAOJoin::SkipMatchedInner() {
  THalvexAO& inner = Inner();
  for (; !inner.Eof(); inner.Next()) {
    const TRecordID& id = inner.ResultCursor()->CurrentRecordID;
    const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.PageNo)) << 16 |
                              static_cast<std::uint16_t>(id.PageItemNo);
    if (matchedIds_.count(key) == 0) {
      outerNull_ = true;
      return;
    }
  }
  eof_ = true;
}

void THalvexAOJoin::RawFirst() {
  fromMemo_ = false;
  memoRow_ = nullptr;
  // Memo statistics and the full flag restart with every pass. The memo may use a tenth of the
  // available temporary memory.
  memoLookups_ = memoHits_ = 0;
  memoFull_ = false;
  if (MemoAllowed())
    memo_.Reset(Inner().ResultCursor()->AllocSize, TemporaryAvailableMemory() / 10);
  else
    memo_.Free();
  eof_ = false;
  inTail_ = false;
  outerNull_ = false;
  innerNull_ = false;
  Outer().First();
  Advance(true);
}

void THalvexAOJoin::RawNext() {
  if (eof_) return;
  if (inTail_) {
    Inner().Next();
    SkipMatchedInner();
    return;
  }
  // The last row was a null-padded outer row, so no inner scan is pending and the next outer row
  // starts fresh.
  if (innerNull_) {
    innerNull_ = false;
    Outer().Next();
    Advance(true);
    return;
  }
  Advance(false);
}

bool THalvexAOJoin::RawEof() { return eof_; }

// The product of the two inputs' counts, for example 100 and 20 give 2000.
std::int64_t THalvexAOJoin::RawRecordCount() { return left_->RecordCount() * right_->RecordCount(); }

// Copies a column's bytes straight into a record when the column belongs to one input. It returns
// false for out-of-range or expression columns and for a side that currently has no row.
bool THalvexAOJoin::CopyColumnBytes(std::int32_t column, const THalvexFieldDef& target, std::uint8_t* record,
                                    std::int32_t field) {
  if (column < 0 || column >= static_cast<std::int32_t>(columns_.size())) return false;
  const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
  if (link.IsExpression || link.SourceOperator == nullptr) return false;
  const bool fromLeft = link.SourceOperator == left_.get();
  // A column is from the inner exactly when its side differs from the outer side. For example, a
  // left column with leftOuter_ false is from the inner.
  const bool fromInner = fromLeft != leftOuter_;
  // The side without a row reads as NULL; the value path says so.
  if ((fromInner && innerNull_) || (!fromInner && outerNull_)) return false;
  if (fromInner && fromMemo_)
    return link.SourceOperator->CopyResultBytesFrom(memoRow_, link.SourceColumn, target, record, field);
  return link.SourceOperator->CopyResultBytes(link.SourceColumn, target, record, field);
}

void THalvexAOJoin::GetColumnValue(THalvexVariant& value, std::int32_t column) {
  // Unlike CopyColumnBytes, an out-of-range column raises here instead of returning false.
  if (column < 0 || column >= static_cast<std::int32_t>(columns_.size()))
    RaiseHalvex(10378, THalvexMessage::InvalidFieldNumber, {column, static_cast<std::int64_t>(columns_.size())});
  const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
  if (link.IsExpression || link.SourceOperator == nullptr) {
    // Expression columns are evaluated by the base operator over this join's row.
    THalvexAO::GetColumnValue(value, column);
    return;
  }
  // By the link, not the position: a select item shown twice adds a copy of
  // a column of either side after both inputs' columns.
  const bool fromLeft = link.SourceOperator == left_.get();
  const bool fromInner = fromLeft != leftOuter_;
  if ((fromInner && innerNull_) || (!fromInner && outerNull_)) {
    value.SetNull();
    return;
  }
  if (fromInner && fromMemo_) {
    link.SourceOperator->ResultValueFrom(memoRow_, link.SourceColumn, value);
    return;
  }
  link.SourceOperator->ResultValue(link.SourceColumn, value);
}

}  // namespace halvex
