#pragma once
// THalvexSortedStringPtrArray: the pointer list that holds definition lists
// and a session's named objects. It owns nothing; its owners free the objects.

#include "platform/rtl/list.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

class THalvexSortedStringPtrArray : public platform::TList {};

}  // namespace halvex
