/*
 * Tests the two read/write synchronisers, first through exact thread interleavings and then under
 * load. Actor owns one thread that runs one posted job per ticket, so a test can issue BeginRead,
 * BeginWrite or EndAccess on a chosen thread. Between steps the test checks State, the waiting
 * counts and the hold counts. Eventually bounds every wait, so a lock that never grants fails the
 * test instead of hanging it. Hammer sends mixed readers and writers through THalvexSyncHold and
 * checks that writers are alone, and the last test checks TryBeginWrite for both kinds of
 * synchroniser.
 */
#include "engine/access/read_write_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/storage/exception.h"
#include "engine/storage/memory_manager.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;

// Waits (bounded, so a broken lock fails instead of hanging) until cond holds.
template <typename Cond>
bool Eventually(Cond cond) {
  // Polls with yield rather than sleeping, so the watched threads keep getting CPU, and returns
  // false after 20 seconds so the caller's ASSERT reports the hang.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A thread that performs steps on request, so a test can interleave threads
// deterministically.
class Actor {
 public:
  // thread_ is declared last, so the mutex, condition variable and job fields that Run reads are
  // constructed before the thread starts.
  Actor() : thread_([this] { Run(); }) {}
  ~Actor() {
    // Posts an empty job with stop set; Run executes it and returns, which is what lets join
    // finish.
    Do([] {}, true);
    thread_.join();
  }
  // Starts fn on the actor's thread; Done() tells when it has returned.
  void Start(std::function<void()> fn) { Do(std::move(fn), false); }
  bool Done() const { return done_.load(); }
  bool WaitDone() { return Eventually([this] { return Done(); }); }

 private:
  // job_ holds a single job and Run only compares ticket_ with the last one it took, so if two
  // posts land before Run wakes, only the later one runs; callers wait for Done before posting
  // again. done_ is cleared under the lock before notifying, so Done() stays false until this job
  // has returned.
  void Do(std::function<void()> fn, bool stop) {
    std::unique_lock lock(m_);
    job_ = std::move(fn);
    stop_ = stop;
    done_ = false;
    ++ticket_;
    cv_.notify_one();
  }
  void Run() {
    int seen = 0;
    for (;;) {
      std::function<void()> job;
      bool stop;
      {
        std::unique_lock lock(m_);
        // seen starts at 0, the initial ticket_, so nothing runs before the first Do; each new
        // ticket wakes the loop exactly once.
        cv_.wait(lock, [&] { return ticket_ != seen; });
        seen = ticket_;
        // The job is copied under m_ but run outside it, so a job blocked inside the lock under
        // test does not block later Do calls on m_.
        job = job_;
        stop = stop_;
      }
      job();
      // Set only after the job returns, so a job stuck in BeginRead or BeginWrite reads as not
      // done, which is how the tests see a thread waiting.
      done_ = true;
      if (stop) return;
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool stop_ = false;
  int ticket_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Trace: after both reads State is 2; the writer queues (WaitingWriters 1); r1 ends, giving 1 with
// the writer still blocked; r2 ends, the writer gets in and State becomes -1 with no writer
// waiting; its EndAccess returns State to 0.
TEST(ReadWriteSync, TwoReadersTogetherAndAWriterAfterBoth) {
  THalvexReadWriteThreadSyncByCriticalSections sync;
  Actor r1, r2, w;
  r1.Start([&] { sync.BeginRead(); });
  ASSERT_TRUE(r1.WaitDone());
  r2.Start([&] { sync.BeginRead(); });
  ASSERT_TRUE(r2.WaitDone()) << "a second reader must get in while the first reads";
  EXPECT_EQ(sync.State(), 2);

  w.Start([&] { sync.BeginWrite(); });
  ASSERT_TRUE(Eventually([&] { return sync.WaitingWriters() == 1; }));
  r1.Start([&] { sync.EndAccess(); });
  ASSERT_TRUE(r1.WaitDone());
  EXPECT_EQ(sync.State(), 1);
  EXPECT_FALSE(w.Done()) << "the writer waits for the last reader";
  r2.Start([&] { sync.EndAccess(); });
  ASSERT_TRUE(r2.WaitDone());
  ASSERT_TRUE(w.WaitDone());
  EXPECT_EQ(sync.State(), -1);
  EXPECT_EQ(sync.WaitingWriters(), 0);
  w.Start([&] { sync.EndAccess(); });
  ASSERT_TRUE(w.WaitDone());
  EXPECT_EQ(sync.State(), 0);
}

// A waiting writer does not hold back new readers: the late reader gets in at once (State 2), and
// the writer only enters after both readers end.
TEST(ReadWriteSync, ReadersAreAdmittedWhileAWriterWaits) {
  THalvexReadWriteThreadSyncByCriticalSections sync;
  Actor reader, writer, late;
  reader.Start([&] { sync.BeginRead(); });
  ASSERT_TRUE(reader.WaitDone());
  writer.Start([&] { sync.BeginWrite(); });
  ASSERT_TRUE(Eventually([&] { return sync.WaitingWriters() == 1; }));
  late.Start([&] { sync.BeginRead(); });
  ASSERT_TRUE(late.WaitDone());
  EXPECT_EQ(sync.State(), 2);
  for (Actor* a : {&reader, &late}) {
    a->Start([&] { sync.EndAccess(); });
    ASSERT_TRUE(a->WaitDone());
  }
  ASSERT_TRUE(writer.WaitDone());
  writer.Start([&] { sync.EndAccess(); });
  ASSERT_TRUE(writer.WaitDone());
  EXPECT_EQ(sync.State(), 0);
}

// On one thread a sole reader's BeginWrite is granted without waiting, moving State from 1 to -1,
// and HoldCount counts both holds. A further read inside the write keeps -1, so three EndAccess
// calls are needed before State is 0 and no owners remain.
TEST(ReadWriteSync, SoleReaderUpgradesAtOnceAndWriterReadsAgain) {
  THalvexReadWriteThreadSyncByCriticalSections sync;
  sync.BeginRead();
  EXPECT_EQ(sync.State(), 1);
  sync.BeginWrite();  // alone: no wait
  EXPECT_EQ(sync.State(), -1);
  EXPECT_EQ(sync.HoldCount(), 2);
  sync.BeginRead();  // the writer reads too
  EXPECT_EQ(sync.State(), -1);
  sync.EndAccess();
  sync.EndAccess();
  EXPECT_EQ(sync.State(), -1) << "held until the last EndAccess";
  sync.EndAccess();
  EXPECT_EQ(sync.State(), 0);
  EXPECT_EQ(sync.OwnerCount(), 0);

  // While the writer holds it, another thread's reader waits.
  sync.BeginWrite();
  // The writer is held by this thread, so the other thread's read must wait (WaitingReaders 1)
  // until EndAccess, after which State is 1 for that reader.
  Actor other;
  other.Start([&] { sync.BeginRead(); });
  ASSERT_TRUE(Eventually([&] { return sync.WaitingReaders() == 1; }));
  EXPECT_FALSE(other.Done());
  sync.EndAccess();
  ASSERT_TRUE(other.WaitDone());
  EXPECT_EQ(sync.State(), 1);
  other.Start([&] { sync.EndAccess(); });
  ASSERT_TRUE(other.WaitDone());
}

// The main thread holds nothing, so its EndAccess raises; the message names this thread's id as
// the item number and the one current owner as the count. The other reader's hold survives intact
// and it can still end it.
TEST(ReadWriteSync, EndAccessWithoutHoldRaisesAndChangesNothing) {
  THalvexReadWriteThreadSyncByCriticalSections sync;
  Actor reader;
  reader.Start([&] { sync.BeginRead(); });
  ASSERT_TRUE(reader.WaitDone());
  try {
    sync.EndAccess();
    FAIL();
  } catch (const EHalvexException& e) {
    EXPECT_EQ(e.NativeError(), 11638);
    EXPECT_EQ(e.Message(), "Invalid item number - ItemNo = " + std::to_string(platform::GetCurrentThreadId()) +
                               ", ItemCount = 1 - Native error: 11638");
  }
  EXPECT_EQ(sync.State(), 1);
  EXPECT_EQ(sync.OwnerCount(), 1);
  reader.Start([&] { sync.EndAccess(); });
  ASSERT_TRUE(reader.WaitDone());
}

// Cleaning up after a failed allocation takes locks: once a lock has been
// held, holding it again must not need memory.
TEST(ReadWriteSync, HoldingAgainAllocatesNothing) {
  THalvexReadWriteThreadSyncByCriticalSections sync;
  Actor other;
  // A first round with memory: the main thread and other each take and end holds, including
  // reading at once, so whatever these patterns need is in place before failures are armed.
  sync.BeginRead();
  other.Start([&] { sync.BeginRead(); });
  ASSERT_TRUE(other.WaitDone());
  other.Start([&] { sync.EndAccess(); });
  ASSERT_TRUE(other.WaitDone());
  sync.EndAccess();
  // TStop's destructor disarms failure injection even when an ASSERT inside the block leaves the
  // test early.
  MemoryManager().FailAllocationAfter(0, true);
  struct TStop {
    ~TStop() { MemoryManager().StopFailingAllocations(); }
  } stop;
  EXPECT_NO_THROW({
    sync.BeginWrite();
    sync.BeginRead();
    sync.EndAccess();
    sync.EndAccess();
    sync.BeginRead();
    other.Start([&] { sync.BeginRead(); });
    ASSERT_TRUE(other.WaitDone());
    sync.EndAccess();
    other.Start([&] { sync.EndAccess(); });
    ASSERT_TRUE(other.WaitDone());
  });
  // No injected failure may have occurred during the holds, and the lock must end free with no
  // owners.
  EXPECT_EQ(MemoryManager().InjectedFailureCount(), 0);
  EXPECT_EQ(sync.State(), 0);
  EXPECT_EQ(sync.OwnerCount(), 0);
}

// Readers and writers hammer one synchroniser; writers must be alone and
// readers never see a writer. The plain counter also lets ThreadSanitizer
// catch a missing happens-before edge.
template <typename Sync>
void Hammer(Sync& sync, bool readersShare) {
  // readers and writers count who is inside; a writer that sees another writer or any reader, or a
  // reader that sees a writer, sets violated.
  std::atomic<int> readers{0}, writers{0}, maxReaders{0};
  std::atomic<bool> violated{false};
  long counter = 0;
  constexpr int kThreads = 4, kRounds = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // One round in four per thread writes, offset by t so threads write in different rounds; 4
        // threads × 3000 rounds / 4 gives the 3000 increments checked below.
        if ((i + t) % 4 == 0) {
          THalvexSyncHold hold(sync, THalvexSyncHold::Mode::Write);
          if (writers.fetch_add(1) != 0 || readers.load() != 0) violated = true;
          ++counter;
          writers.fetch_sub(1);
        } else {
          THalvexSyncHold hold(sync, THalvexSyncHold::Mode::Read);
          const int now = readers.fetch_add(1) + 1;
          if (writers.load() != 0) violated = true;
          int seen = maxReaders.load();
          // Raises maxReaders to now only if now is larger; on failure compare_exchange_weak
          // reloads seen and the loop retries.
          while (now > seen && !maxReaders.compare_exchange_weak(seen, now)) {
          }
          // A plain read of the plain counter that writers change, so a race detector reports it
          // unless the lock orders reads after writes.
          volatile long read = counter;
          (void)read;
          std::this_thread::yield();
          readers.fetch_sub(1);
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(violated.load());
  EXPECT_EQ(counter, long{kThreads} * kRounds / 4);
  // Readers may overlap in the shared synchroniser but are not forced to, so a bound on overlap is
  // checked only for the single critical section, where it must be 1.
  if (!readersShare) {
    EXPECT_EQ(maxReaders.load(), 1) << "a single critical section lets one thread in at a time";
  }
}

TEST(ReadWriteSync, StressKeepsWritersAlone) {
  THalvexReadWriteThreadSyncByCriticalSections sync;
  Hammer(sync, true);
  EXPECT_EQ(sync.State(), 0);
  EXPECT_EQ(sync.OwnerCount(), 0);
}

TEST(SingleCriticalSectionSync, ReadingIsExclusiveButReentrant) {
  // The holder re-enters for writing while already reading, and another thread's read stays out
  // until both holds are ended.
  THalvexReadWriteThreadSyncBySingleCriticalSection sync;
  sync.BeginRead();
  sync.BeginWrite();  // the holder re-enters
  Actor other;
  std::atomic<bool> asked{false};
  other.Start([&] {
    asked = true;
    sync.BeginRead();
  });
  ASSERT_TRUE(Eventually([&] { return asked.load(); }));
  // The other reader cannot be observed inside its wait; give it ample time
  // to get in wrongly.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(other.Done());
  sync.EndAccess();
  // Also a fixed sleep, since there is no waiting count to poll; one EndAccess must not release
  // the second hold.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(other.Done()) << "one hold is still left";
  sync.EndAccess();
  ASSERT_TRUE(other.WaitDone());
  other.Start([&] { sync.EndAccess(); });
  ASSERT_TRUE(other.WaitDone());
  Hammer(sync, false);
}

// Unbound and bound to null both report "NULL Pointer"; the name passed with a null pointer is not
// kept.
TEST(ReadWriteSync, BindRecordsTheGuardedObject) {
  THalvexReadWriteThreadSyncByCriticalSections sync;
  EXPECT_EQ(sync.GuardedClassName(), "NULL Pointer");
  int table = 0;
  sync.Bind(&table, "THalvexMemoryTableData");
  EXPECT_EQ(sync.GuardedObject(), &table);
  EXPECT_EQ(sync.GuardedClassName(), "THalvexMemoryTableData");
  sync.Bind(nullptr, "ignored");
  EXPECT_EQ(sync.GuardedClassName(), "NULL Pointer");
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// Trying to write: granted to a free lock and to its only holder, refused
// (holding nothing) while another thread reads or writes, for both kinds.
TEST(TryBeginWrite, GrantsOnlyWhatNeedsNoWait) {
  THalvexReadWriteThreadSyncByCriticalSections readWrite;
  THalvexReadWriteThreadSyncBySingleCriticalSection single;
  // For both kinds: granted when free or held only by the caller, refused without waiting when
  // another thread holds it for writing or reading.
  for (THalvexReadWriteThreadSync* sync : {static_cast<THalvexReadWriteThreadSync*>(&readWrite),
                                           static_cast<THalvexReadWriteThreadSync*>(&single)}) {
    SCOPED_TRACE(sync == &single ? "single critical section" : "readers and writers");
    ASSERT_TRUE(sync->TryBeginWrite());
    EXPECT_TRUE(sync->TryBeginWrite()) << "the holder enters again";
    Actor other;
    // Starts true so that only a refusal can make it false.
    bool granted = true;
    other.Start([&] { granted = sync->TryBeginWrite(); });
    ASSERT_TRUE(other.WaitDone());
    EXPECT_FALSE(granted) << "held for writing by another thread";
    sync->EndAccess();
    // Two grants need two EndAccess calls before the lock is free.
    sync->EndAccess();
    other.Start([&] { sync->BeginRead(); });
    ASSERT_TRUE(other.WaitDone());
    EXPECT_FALSE(sync->TryBeginWrite()) << "held for reading by another thread";
    other.Start([&] { sync->EndAccess(); });
    ASSERT_TRUE(other.WaitDone());
    // Nothing was left held by the refusals.
    other.Start([&] {
      granted = sync->TryBeginWrite();
      if (granted) sync->EndAccess();
    });
    ASSERT_TRUE(other.WaitDone());
    EXPECT_TRUE(granted);
  }
}

}  // namespace
}  // namespace halvex
