// A run's side of the store: its entries, and each file's written whole.
#include <sqlite3.h>

#include "companion.hpp"

namespace {

// Indexes both s.statements and the SQL array in statement_of, so the order here must match that
// array.
enum kept : std::uint8_t { put_new, put_old, put_curves, put_vec };

// The statement `which` of s, prepared once.
sqlite3_stmt *statement_of(store &s, kept which) {
  // Built once per process: a placeholder for the entry id, then one per row value; a row_values
  // of 3 would give (?, ?, ?, ?).
  static const std::string curves = [] {
    std::string sql = "INSERT INTO curve_values VALUES (?";
    for (int i = 0; i < row_values; i++)
      sql += ", ?";
    return sql + ")";
  }();
  sqlite3_stmt *&st = s.statements[which];
  if (st == nullptr) {
    const char *sql[] = {
        "INSERT INTO entries (path, real, device, inode, size, mtime_ns, "
        "seconds, status, reason, chunks) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8, ?9, ?10)",
        "UPDATE entries SET real = ?2, device = ?3, inode = ?4, size = ?5, "
        "mtime_ns = ?6, seconds = ?7, status = ?8, reason = ?9, chunks = ?10 "
        "WHERE id = ?11; ",
        curves.c_str(), "INSERT INTO vectors VALUES (?, ?, ?)"};
    // On failure st stays null, so nothing is cached and the next call prepares again.
    sqlite3_prepare_v2(s.db, sql[which], -1, &st, nullptr);
  }
  // Reset lets a cached statement run again but keeps its earlier bindings.
  if (st != nullptr)
    sqlite3_reset(st);
  return st;
}

// Steps st to its end; false when that fails.
bool step_done(sqlite3_stmt *st) {
  return st != nullptr && sqlite3_step(st) == SQLITE_DONE;
}

// Deletes entry id's curves and vector, and with `whole` the entry too.
bool drop_parts(store &s, std::int64_t id, bool whole = false) {
  const std::string n = std::to_string(id);
  // With id 7 and whole, the batch deletes entry 7's row, then its curve_values, then its vectors;
  // sqlite3_exec stops at the first statement that fails.
  const std::string sql =
      (whole ? "DELETE FROM entries WHERE id = " + n + ";" : "") +
      "DELETE FROM curve_values WHERE entry = " + n +
      "; DELETE FROM vectors WHERE entry = " + n;
  return sqlite3_exec(s.db, sql.c_str(), nullptr, nullptr, nullptr) ==
         SQLITE_OK;
}

// Writes the entry's own row; sets its id when it is new.
bool put_row(store &s, const entry_update &u, std::int64_t *id) {
  const store_entry &e = u.entry;
  // Id 0 marks an entry not yet stored, which is inserted; any other id updates that row, bound as
  // ?11.
  sqlite3_stmt *st = statement_of(s, e.id == 0 ? put_new : put_old);
  if (st == nullptr)
    return false;
  // Bound until sqlite3_clear_bindings below; a reason may hold a NUL.
  const auto text = [st](int i, const std::string &t) {
    sqlite3_bind_text(st, i, t.data(), static_cast<int>(t.size()),
                      SQLITE_STATIC);
  };
  text(1, e.path);
  text(2, e.real);
  sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(e.device));
  sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(e.inode));
  sqlite3_bind_int64(st, 5, static_cast<sqlite3_int64>(e.size));
  sqlite3_bind_int64(st, 6, e.mtime_ns);
  // A negative duration leaves ?7 unbound and so stored as NULL, which load_entries reads back as
  // -1.
  if (e.seconds >= 0)
    sqlite3_bind_double(st, 7, e.seconds);
  sqlite3_bind_text(st, 8, status_name(e.status), -1, SQLITE_STATIC);
  // An entry that is not ok gets a reason and NULL chunks; an ok one gets chunks and a NULL
  // reason.
  if (e.status != entry_status::ok)
    text(9, u.reason);
  else
    sqlite3_bind_int(st, 10, u.chunks);
  if (e.id != 0)
    sqlite3_bind_int64(st, 11, e.id);
  const bool done = step_done(st);
  // Needed because reset keeps bindings: the next entry would otherwise inherit the seconds,
  // reason or chunks that it leaves unbound.
  sqlite3_clear_bindings(st);
  *id = e.id != 0 ? e.id : sqlite3_last_insert_rowid(s.db);
  return done;
}

// Writes an ok entry's curves and its vector under the program's measure.
bool put_values(store &s, std::int64_t id, const entry_update &u) {
  // A statement that did not prepare binds nothing and fails its step.
  sqlite3_stmt *st = statement_of(s, put_curves);
  sqlite3_bind_int64(st, 1, id);
  // Parameter 1 is the id, so value i goes to parameter i + 2.
  for (int i = 0; i < row_values; i++)
    sqlite3_bind_double(st, i + 2, u.values[i]);
  if (!step_done(st))
    return false;
  const measure m;
  std::vector<vector_value> vec(static_cast<std::size_t>(vector_size(m)));
  row_vector(u.values, u.chunks, m, vec.data());
  st = statement_of(s, put_vec);
  sqlite3_bind_int64(st, 1, id);
  // The blob is stored beside the measure_version it was computed under.
  sqlite3_bind_int(st, 2, measure_version);
  sqlite3_bind_blob(st, 3, vec.data(),
                    static_cast<int>(vec.size() * sizeof(vector_value)),
                    SQLITE_TRANSIENT);
  return step_done(st);
}

} // namespace

std::string load_entries(store &s, std::vector<store_entry> *out,
                         std::int64_t only) {
  const std::string sql = std::string("SELECT id, path, real, device, inode, "
                                      "size, mtime_ns, ifnull(seconds, -1), "
                                      "CASE status WHEN 'ok' THEN 0 WHEN "
                                      "'short' THEN 1 ELSE 2 END FROM "
                                      "entries") +
                          (only != 0 ? " WHERE id = ?1" : "");
  const statement q = prepare(s, sql.c_str());
  sqlite3_stmt *st = q.get();
  // With only 0 the query has no parameter, and this bind's error result is ignored.
  sqlite3_bind_int64(st, 1, only);
  int rc = 0;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    store_entry e;
    e.id = sqlite3_column_int64(st, 0);
    e.path = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
    e.real = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
    e.device = static_cast<std::uint64_t>(sqlite3_column_int64(st, 3));
    e.inode = static_cast<std::uint64_t>(sqlite3_column_int64(st, 4));
    e.size = static_cast<std::uint64_t>(sqlite3_column_int64(st, 5));
    e.mtime_ns = sqlite3_column_int64(st, 6);
    e.seconds = sqlite3_column_double(st, 7);
    // The CASE in the query turns 'ok' into 0, 'short' into 1 and any other status into 2, cast
    // here to entry_status.
    e.status = static_cast<entry_status>(sqlite3_column_int(st, 8));
    out->push_back(std::move(e));
  }
  return rc == SQLITE_DONE ? "" : store_error(s, "cannot read");
}

std::string put_entry(store &s, entry_update *u) {
  std::int64_t id = 0;
  // Order matters: the row comes first to get an id; an updated entry then loses its old curves
  // and vector, so a non-ok update keeps none; new ones are written only for ok entries.
  if (!put_row(s, *u, &id) || (u->entry.id != 0 && !drop_parts(s, id)) ||
      (u->entry.status == entry_status::ok && !put_values(s, id, *u)))
    return store_error(s, "cannot write");
  // The id is written back only on success, so a failed insert leaves 0 and a retry inserts again.
  u->entry.id = id;
  return "";
}

std::string drop_entry(store &s, std::int64_t id) {
  return drop_parts(s, id, true) ? "" : store_error(s, "cannot write");
}
