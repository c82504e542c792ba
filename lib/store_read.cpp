// Reading the store: curves, and the entry of a file under any name.
#include <sqlite3.h>
#include <sys/stat.h>

#include "companion.hpp"

namespace {

// The id that sql, bound to text, gives; 0 for none.
std::int64_t id_where(store &s, const char *sql, const std::string &text) {
  const statement q = prepare(s, sql);
  sqlite3_bind_text(q.get(), 1, text.data(), static_cast<int>(text.size()),
                    SQLITE_STATIC);
  return sqlite3_step(q.get()) == SQLITE_ROW ? sqlite3_column_int64(q.get(), 0)
                                             : 0;
}

} // namespace

statement prepare(store &s, const char *sql) {
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(s.db, sql, -1, &st, nullptr);
  return {st, sqlite3_finalize};
}

std::string each_curve(store &s, const curve_taker &take, std::int64_t only) {
  const std::string sql =
      std::string("SELECT entries.id, path, chunks, "
                  "seconds, curve_values.* FROM entries "
                  "JOIN curve_values ON curve_values.entry "
                  "= entries.id ") +
      (only != 0 ? "WHERE entries.id = ?1" : "ORDER BY entries.id");
  const statement q = prepare(s, sql.c_str());
  sqlite3_stmt *st = q.get();
  sqlite3_bind_int64(st, 1, only);
  std::string why;
  int rc = 0;
  store_curve c;
  while (why.empty() && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    c.id = sqlite3_column_int64(st, 0);
    c.path = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
    c.chunks = sqlite3_column_int(st, 2);
    c.seconds = sqlite3_column_double(st, 3);
    // Past the entry's own column come the 768 values.
    for (int i = 0; i < row_values; i++)
      c.values[i] = sqlite3_column_double(st, i + 5);
    why = take(c);
  }
  return why.empty() && rc != SQLITE_DONE ? store_error(s, "cannot read") : why;
}

std::string curve_of(store &s, std::int64_t id, store_curve *out) {
  out->id = 0;
  const std::string why = each_curve(
      s, [out](const store_curve &c) { return *out = c, std::string(); }, id);
  return out->id != 0 || !why.empty()
             ? why
             : shown_path(s.name) + ": no curves of entry " +
                   std::to_string(id) + " (it is short or failed)";
}

std::int64_t find_entry(store &s, const std::string &raw) {
  // The same file by its identity first (a link, a hard link, another
  // spelling; its size too, since a deleted file's inode is given again),
  // then by where it lay, then by the name the store keeps.
  struct stat st {};
  if (stat(raw.c_str(), &st) == 0) {
    const statement q = prepare(s, "SELECT id FROM entries WHERE device = ?1 "
                                   "AND inode = ?2 AND size = ?3");
    sqlite3_bind_int64(q.get(), 1, static_cast<sqlite3_int64>(st.st_dev));
    sqlite3_bind_int64(q.get(), 2, static_cast<sqlite3_int64>(st.st_ino));
    sqlite3_bind_int64(q.get(), 3, static_cast<sqlite3_int64>(st.st_size));
    if (sqlite3_step(q.get()) == SQLITE_ROW)
      return sqlite3_column_int64(q.get(), 0);
  }
  const std::string real = escape_path(real_path(raw));
  if (!real.empty())
    if (const std::int64_t id =
            id_where(s, "SELECT id FROM entries WHERE real = ?1", real))
      return id;
  return id_where(s, "SELECT id FROM entries WHERE path = ?1",
                  escape_path(normal_path(raw)));
}
