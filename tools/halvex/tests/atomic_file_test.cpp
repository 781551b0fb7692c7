/*
 * Tests TAtomicFile, which writes into an aside file and puts it in the target's place only on
 * Commit. Each test gets a fresh directory under the system temp path, holding a target "vu.db4"
 * that contains "old". The tests check the target's bytes before and after, and use the directory
 * listing to show that no aside file is left behind.
 */
#include "tools/halvex/atomic_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/storage/exact_io.h"
#include "platform/rtl/exception.h"

namespace halvex::shell {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and the separate tests from sharing a
    // directory.
    directory = fs::temp_directory_path() /
                ("halvex_atomic_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run that stopped before TearDown.
    fs::remove_all(directory);
    fs::create_directories(directory);
    target = directory / "vu.db4";
    std::ofstream(target) << "old";
  }
  void TearDown() override { fs::remove_all(directory); }

  // The only entries of the directory.
  std::vector<std::string> Entries() const {
    // Directory order is unspecified, but every test expects exactly one entry, so order never
    // matters.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    return names;
  }

  static void Write(TAtomicFile& file, const std::string& text) {
    WriteExact(text.data(), static_cast<std::int64_t>(text.size()), file.Stream(), 1);
  }

  fs::path directory;
  fs::path target;
};

TEST_F(AtomicFile, TheTargetKeepsItsOldBytesUntilCommit) {
  TAtomicFile file(target.string());
  Write(file, "new bytes");
  EXPECT_EQ(ReadFile(target), "old");
  // An aside file in the target's own directory lets the final rename stay within one file system.
  EXPECT_EQ(fs::path(file.AsidePath()).parent_path(), directory) << "aside, on the same file system";
  file.Commit();
  EXPECT_EQ(ReadFile(target), "new bytes");
  EXPECT_EQ(Entries(), std::vector<std::string>{"vu.db4"});
}

TEST_F(AtomicFile, CreatesAMissingTarget) {
  fs::remove(target);
  {
    TAtomicFile file(target.string());
    Write(file, "first");
    file.Commit();
  }
  EXPECT_EQ(ReadFile(target), "first");
}

// Leaving the scope by an exception, without Commit, must remove the aside file and leave the old
// target untouched.
TEST_F(AtomicFile, AFailureOnTheWayLeavesTheTargetAndNoAsideFile) {
  try {
    TAtomicFile file(target.string());
    Write(file, "half");
    throw std::runtime_error("the save failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"vu.db4"});
}

TEST_F(AtomicFile, ARefusedRenameRaisesAndCleansUp) {
  fs::remove(target);
  // With a non-empty directory at the target's path the rename is refused; Commit must throw
  // EOSError and still remove the aside file.
  fs::create_directories(target / "occupied");  // a non-empty directory cannot be renamed over
  TAtomicFile file(target.string());
  Write(file, "x");
  EXPECT_THROW(file.Commit(), platform::EOSError);
  EXPECT_FALSE(fs::exists(file.AsidePath()));
}

// The missing directory is found in the constructor, before any aside file exists, and the message
// names both the target and the directory.
TEST_F(AtomicFile, AMissingDirectoryFailsAtOnceNamingTheTarget) {
  const std::string missing = (directory / "missing" / "vu.db4").string();
  try {
    TAtomicFile file(missing);
    ADD_FAILURE() << "created";
  } catch (const platform::EOSError& error) {
    EXPECT_EQ(error.Message(), "cannot write '" + missing + "': no directory '" + (directory / "missing").string() + "'");
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"vu.db4"});
}

TEST_F(AtomicFile, AnAsideFileThatCannotBeCreatedRaisesTheFileStreamError) {
  // The target's name fits; the aside name, longer by its affixes, does not.
  const std::string target = (directory / std::string(250, 'n')).string();
  try {
    TAtomicFile file(target);
    ADD_FAILURE() << "created";
  } catch (const platform::Exception& error) {
    EXPECT_TRUE(error.Message().starts_with("Cannot create file. FileName = ")) << error.Message();
    EXPECT_TRUE(error.Message().ends_with(" - Native error: 10104")) << error.Message();
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"vu.db4"});
}

}  // namespace
}  // namespace halvex::shell
