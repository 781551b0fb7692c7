// halvex_load_file FILE: starts the engine, loads one table stream into
// MEMORY and exits, as a program that opens a catalogue at its start does.
// The shell's startup row compares the shell with it.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "engine/client/database_list.h"
#include "engine/client/table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: halvex_load_file FILE\n");
    return 2;
  }
  // Stopped in order on the way out of a failure: left to the static
  // destructors, the engine's objects would go in the wrong order.
  halvex::THalvexEngineScope engine;
  try {
    halvex::THalvexTable table;
    table.SetDatabaseName("MEMORY");
    table.LoadFromFile(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Error: %s\n", error.what());
    return 1;
  }
  // As the shell does: the system takes the memory back at exit.
  std::_Exit(0);
}
