#pragma once
// The vocabulary shared by datasets, fields, data sources and data links:
// dataset states (their numbers are stored and compared, keep them), the
// notifications a dataset sends to its data sources, fetch modes and
// results, bookmark flags and the option sets of searches and filters.

#include <cstdint>
#include <vector>

#include "platform/rtl/set.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

class TField;

enum TDataSetState : std::uint8_t {
  dsInactive = 0,
  dsBrowse = 1,
  dsEdit = 2,
  dsInsert = 3,
  dsSetKey = 4,
  dsCalcFields = 5,
  dsFilter = 6,
  dsNewValue = 7,
  dsOldValue = 8,
  dsCurValue = 9,
  dsBlockRead = 10,
  dsInternalCalc = 11,
  dsOpening = 12,
};

// States in which field values may be written.
inline bool IsWriteState(TDataSetState state) noexcept {
  switch (state) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      return true;
    default:
      return false;
  }
}

// States in which a data-aware control counts as editing.
inline bool IsEditState(TDataSetState state) noexcept {
  return state == dsEdit || state == dsInsert || state == dsSetKey;
}

enum TDataEvent : std::uint8_t {
  deFieldChange,      // one field's value changed (Field)
  deRecordChange,     // the active record changed as a whole
  deDataSetChange,    // the buffered records changed
  deDataSetScroll,    // the ring scrolled by Distance records
  deLayoutChange,     // the field list or its layout changed
  deUpdateRecord,     // controls should write their pending edits
  deUpdateState,      // the dataset state changed
  deCheckBrowseMode,  // about to leave the record: controls commit edits
  dePropertyChange,   // a property the definitions depend on changed
  deFieldListChange,  // fields were added or removed
  deFocusControl,     // the control showing Field should take focus
};

// What goes with a data event: the field of deFieldChange and
// deFocusControl, the ring shift of deDataSetScroll (negative when records
// moved towards the front of the ring).
struct TDataEventInfo {
  TField* Field = nullptr;
  std::int32_t Distance = 0;
};

enum TGetMode : std::uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : std::uint8_t { grOK, grBOF, grEOF, grError };

enum TBookmarkFlag : std::uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

// A bookmark's bytes; empty is the null bookmark.
using TBookmark = std::vector<std::uint8_t>;

enum TResyncModeItem : std::uint8_t { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeItem>;

enum TDataAction : std::uint8_t { daFail, daAbort, daRetry };

enum TLocateOption : std::uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;

enum TFilterOption : std::uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;

// Open modes of BLOB streams; the numbers travel to the engine.
enum TBlobStreamMode : std::uint8_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

// Raw record buffers of the ring: allocated and freed by the dataset's
// hooks, laid out as the concrete dataset chooses.
using TRecordBuffer = std::uint8_t*;

}  // namespace platform
