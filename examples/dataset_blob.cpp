// The dataset API instead of SQL: a table component with its field and index
// definitions, records appended field by field, a picture written to and read
// from a BLOB field through a stream, and the table saved to a file and
// loaded back.

#include <filesystem>
#include <random>

#include "example_check.h"

using example::Expect;
using example::Join;
using halvex::THalvexBlobStream;
using halvex::THalvexTable;

// Bytes that stand for a picture: a JPEG start marker, then noise.
static std::string PictureBytes(std::size_t size) {
  std::string bytes = "\xFF\xD8\xFF\xE0";
  std::mt19937 random(46);
  while (bytes.size() < size) bytes.push_back(static_cast<char>(random() & 0xFF));
  return bytes;
}

// The BLOB field's value as bytes, read through a stream.
static std::string ReadBlob(platform::TField& field) {
  THalvexBlobStream stream(field, platform::bmRead);
  std::string bytes(static_cast<std::size_t>(stream.GetSize()), '\0');
  std::int64_t done = 0;
  while (done < stream.GetSize()) {
    const std::int64_t read = stream.Read(bytes.data() + done, stream.GetSize() - done);
    if (read <= 0) break;
    done += read;
  }
  bytes.resize(static_cast<std::size_t>(done));
  return bytes;
}

int main() try {
  halvex::THalvexEngineScope engine;
  const std::string picture = PictureBytes(100000);

  {
    THalvexTable entries;  // on the database "MEMORY" of the session "Default"
    entries.SetTableName("entries");
    entries.FieldDefs().Add("id", platform::ftAutoInc);
    entries.FieldDefs().Add("title", platform::ftString, 40, true);  // required: NOT NULL
    entries.FieldDefs().Add("picture", platform::ftBlob);
    entries.IndexDefs().Add("ByTitle", "title", platform::TIndexOptions{platform::ixCaseInsensitive});
    entries.CreateTable();

    entries.SetIndexName("ByTitle");
    entries.Open();
    for (const char* title : {"lake", "Forest"}) {
      entries.Append();
      entries.FieldByName("title").SetAsString(title);
      if (std::string(title) == "lake") {
        THalvexBlobStream stream(entries.FieldByName("picture"), platform::bmWrite);
        stream.Write(picture.data(), static_cast<std::int64_t>(picture.size()));
      }  // the stream hands the value to the record when it closes
      entries.Post();
    }
    Expect("records", std::to_string(entries.RecordCount()), "2");
    entries.First();
    Expect("first by title (case ignored)", entries.FieldByName("title").AsString(), "Forest");
    Expect("its picture is NULL", entries.FieldByName("picture").IsNull() ? "yes" : "no", "yes");

    // A NOT NULL field refuses a record without it; the record is not posted.
    entries.Append();
    try {
      entries.Post();
      Expect("record without a title refused", "no", "yes");
    } catch (const platform::Exception& e) {
      Expect("record without a title refused", "yes", "yes");
      std::printf("  %s\n", e.Message().c_str());
    }
    entries.Cancel();
    entries.Close();

    // Saved with its index; the picture's bytes are compressed with BZIP (2).
    const auto file = std::filesystem::temp_directory_path() / "halvex_example_entries.tbl";
    entries.SaveToFile(file.string(), 2, 9);
    entries.DeleteTable();
    Expect("table deleted", entries.Exists() ? "no" : "yes", "yes");
    entries.LoadFromFile(file.string());
    std::filesystem::remove(file);
  }

  THalvexTable loaded;
  loaded.SetTableName("entries");
  loaded.SetIndexName("ByTitle");
  loaded.Open();
  std::vector<std::string> titles;
  for (loaded.First(); !loaded.EOF_(); loaded.Next()) titles.push_back(loaded.FieldByName("title").AsString());
  Expect("loaded titles", Join(titles), "Forest; lake");
  Expect("lake found by key", loaded.FindKey({platform::TVariant::String("LAKE")}) ? "yes" : "no", "yes");
  Expect("its picture reads back whole", ReadBlob(loaded.FieldByName("picture")) == picture ? "yes" : "no", "yes");
  Expect("its id from the sequence", loaded.FieldByName("id").AsString(), "1");
  loaded.Close();
  std::printf("dataset_blob: ok\n");
  return 0;
} catch (const platform::Exception& e) {  // engine and dataset errors
  std::fprintf(stderr, "dataset_blob: %s\n", e.Message().c_str());
  return 1;
} catch (const std::exception& e) {  // a TMismatch, or the standard library's
  std::fprintf(stderr, "dataset_blob: %s\n", e.what());
  return 1;
}
