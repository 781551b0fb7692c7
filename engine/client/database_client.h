#pragma once
// THalvexDatabaseClient: what the session and database components need of a
// dataset. The dataset layer's components implement it beside TComponent;
// the components find them among an owner's components by dynamic_cast.

#include <string>

#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

// What the session and database components need of a dataset: its session name and its closing.
class THalvexDatabaseClient {
 public:
  virtual ~THalvexDatabaseClient() = default;

  // The name of the session the dataset uses; empty for the default session.
  virtual const std::string& SessionName() const = 0;
  // Given by a session that passes its automatic name on.
  virtual void SetSessionName(std::string name) = 0;
  // The database component closes: the dataset closes through its close
  // hook and leaves the component's list of datasets.
  virtual void CloseForDatabase() = 0;
};

}  // namespace halvex
