/*
 * Builds the lines of .indexes. It opens the named table and, under a table lock, walks the index
 * definitions in order. Each line gets the table, the index name, its columns, its kind, and the
 * page count and depth taken from a check of the tree's invariants. When that check throws, the
 * index still gets a line, with "?" for pages and depth and the engine's message in Damage, so one
 * damaged index does not hide the others.
 */
#include "tools/halvex/indexes.h"

#include <memory>

#include "engine/access/btree_index.h"
#include "engine/access/local_cursor.h"
#include "engine/storage/index_def.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_managers.h"
#include "tools/halvex/catalogue.h"
#include "tools/halvex/table_lock.h"

namespace halvex::shell {
namespace {

// Columns are joined by ", ", each followed by its options, for example "Name DESC NOCASE, Id".
std::string Columns(const THalvexIndexDef& index) {
  std::string text;
  for (const THalvexIndexColumn& column : index.Columns) {
    if (!text.empty()) text += ", ";
    text += column.FieldName;
    if (column.Descending) text += " DESC";
    if (column.CaseInsensitive) text += " NOCASE";
  }
  return text;
}

}  // namespace

// The six header columns match the six tab-separated fields of each line's Text.
std::string IndexHeader() { return "Table\tIndex\tColumns\tKind\tPages\tDepth"; }

std::vector<TIndexLine> IndexLines(const std::string& name) {
  const std::unique_ptr<THalvexTable> table = OpenTable(name);
  THalvexLocalCursor& cursor = *table->Cursor();
  THalvexTableData& data = *cursor.TableData();
  const std::int32_t session = SessionIDOf(cursor.SessionContext());
  std::vector<TIndexLine> lines;
  // The lock is held across every index's tree walk until the lines are built.
  TTableLock lock(data);
  THalvexBaseIndexManager& manager = *data.IndexManager();
  const THalvexIndexDefs& definitions = manager.IndexDefs();
  for (std::int32_t i = 0; i < definitions.Count(); ++i) {
    const THalvexIndexDef& index = *definitions.Items(i);
    TIndexLine line;
    line.Table = table->TableName();
    line.Index = index.Name();
    line.Text = table->TableName() + "\t" + index.Name() + "\t" + Columns(index) + "\t" +
                (index.Primary ? "PRIMARY" : index.Unique ? "UNIQUE" : "") + "\t";
    try {
      const THalvexBTreeCheck tree = manager.Index(index.ObjectID).CheckInvariants(session);
      // A tree without a root has no level; a root leaf is one.
      line.Text += std::to_string(tree.Pages) + "\t" + std::to_string(tree.LeafDepth + 1);
    } catch (const platform::Exception& damage) {
      // The two "?" keep the line at six fields, so the columns stay aligned with the header.
      line.Text += "?\t?";
      line.Damage = damage.Message();
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace halvex::shell
