// Threads: each thread that uses the engine has a session component of its
// own, and its datasets name that session. Two threads read a table while a
// third inserts into it; every reader sees whole rows, its counts never go
// down, and at the end every row the writer inserted is there.
//
// Shared between threads: the engine and its databases and tables (locked
// inside). Not shared: session components, database components, datasets and
// their fields; create a thread's session before the thread starts, use its
// datasets on that thread only.

#include <atomic>
#include <memory>
#include <thread>

#include "example_check.h"

using example::Expect;
using halvex::THalvexQuery;
using halvex::THalvexSession;

constexpr int kRows = 300;

int main() try {
  halvex::THalvexEngineScope engine;
  {
    THalvexQuery create;
    create.SetSQL("CREATE TABLE readings (id INTEGER NOT NULL, val INTEGER NOT NULL, PRIMARY KEY pk_r (id))");
    create.ExecSQL();
  }

  // One session component per thread, made and named here, used there.
  std::vector<std::unique_ptr<THalvexSession>> sessions;
  for (const char* name : {"Writer", "Reader1", "Reader2"}) {
    sessions.push_back(std::make_unique<THalvexSession>(nullptr));
    sessions.back()->SetSessionName(name);
  }

  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::thread writer([&] {
    try {
      THalvexQuery insert;
      insert.SetSessionName("Writer");
      insert.SetSQL("INSERT INTO readings VALUES (:id, :val)");
      insert.Prepare();
      for (int id = 1; id <= kRows; ++id) {
        insert.Params().ParamByName("id").SetAsInteger(id);
        insert.Params().ParamByName("val").SetAsInteger(id * 2);
        insert.ExecSQL();
      }
    } catch (const std::exception& e) {  // engine errors are std::exceptions too
      std::fprintf(stderr, "writer: %s\n", e.what());
      ++failures;
    }
    writing = false;
  });

  auto reader = [&](const char* session) {
    try {
      int last = 0;
      int rounds = 0;
      // Reads at least twice, and on while the writer writes.
      while (writing || rounds < 2) {
        THalvexQuery count;
        count.SetSessionName(session);
        // Every row the writer posted is whole: val is always id * 2.
        count.SetSQL("SELECT COUNT(*) AS n, SUM(val - id * 2) AS wrong FROM readings");
        count.Open();
        const int n = count.FieldByName("n").AsInteger();
        const int wrong = count.FieldByName("wrong").AsInteger();
        count.Close();
        if (n < last || wrong != 0) {
          std::fprintf(stderr, "%s: %d rows after %d, %d wrong\n", session, n, last, wrong);
          ++failures;
          return;
        }
        last = n;
        ++rounds;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", session, e.what());
      ++failures;
    }
  };
  std::thread reader1(reader, "Reader1");
  std::thread reader2(reader, "Reader2");
  writer.join();
  reader1.join();
  reader2.join();
  Expect("threads without failure", std::to_string(failures.load()), "0");

  THalvexQuery total;
  total.SetSQL("SELECT COUNT(*) AS n, SUM(val) AS s FROM readings");
  total.Open();
  Expect("rows the writer inserted, their sum",
         total.FieldByName("n").AsString() + " " + total.FieldByName("s").AsString(),
         std::to_string(kRows) + " " + std::to_string(kRows * (kRows + 1)));
  total.Close();
  sessions.clear();  // before the engine stops
  std::printf("threads: ok\n");
  return 0;
} catch (const platform::Exception& e) {  // engine and dataset errors
  std::fprintf(stderr, "threads: %s\n", e.Message().c_str());
  return 1;
} catch (const std::exception& e) {  // a TMismatch, or the standard library's
  std::fprintf(stderr, "threads: %s\n", e.what());
  return 1;
}
