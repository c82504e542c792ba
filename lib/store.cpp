// The store: one SQLite database, opened only when it is one of ours (or
// nothing yet), its schema made on first use.
#include <cerrno>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "companion.hpp"

namespace {

// "BSWY" in PRAGMA application_id, so that another program's database is
// never taken for a store.
constexpr int application_id = 0x42535759;
// The version of the schema; a store of a later one is refused.
constexpr int store_version = 1;
// How long a write waits for another process's (a second run, or a query
// that brings the vectors up to date) before it fails.
constexpr int busy_ms = 60000;

// The columns of the curves, "sum_000 REAL NOT NULL, ..." or, with no
// type, the bare names.
std::string curve_columns(const std::string &type) {
  const std::string &h = table_header();
  std::string out;
  for (const char c : h.substr(h.find("sum_000")))
    out += c == '\t' ? type + ", " : std::string(1, c);
  return out + type;
}

// Curves and vectors have tables of their own, so that a run's look at the
// entries reads none of their pages; two views give the table's shape; a
// run notes itself in runs, so that another can name it.
std::string schema_sql() {
  return "PRAGMA application_id = " + std::to_string(application_id) +
         ";\nPRAGMA user_version = " + std::to_string(store_version) +
         ";\n"
         "CREATE TABLE entries (id INTEGER PRIMARY KEY, path TEXT NOT NULL "
         "UNIQUE, real TEXT NOT NULL, device INTEGER NOT NULL, inode INTEGER "
         "NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, seconds "
         "REAL, status TEXT NOT NULL CHECK (status IN ('ok', 'short', "
         "'failed')), reason TEXT, chunks INTEGER);\n"
         "CREATE INDEX entries_file ON entries (device, inode);\n"
         "CREATE INDEX entries_real ON entries (real);\n"
         "CREATE TABLE curve_values (entry INTEGER PRIMARY KEY, " +
         curve_columns(" REAL NOT NULL") +
         ");\n"
         "CREATE TABLE vectors (entry INTEGER PRIMARY KEY, measure INTEGER NOT "
         "NULL, vec BLOB NOT NULL);\n"
         "CREATE TABLE runs (pid INTEGER NOT NULL, host TEXT NOT NULL, "
         "started TEXT NOT NULL);\n"
         // Changes to the vectors are counted: packs of them (read five
         // times faster) know when they are out of date.
         "CREATE TABLE generation (n INTEGER NOT NULL);\n"
         "INSERT INTO generation VALUES (0);\n"
         "CREATE TRIGGER vector_added AFTER INSERT ON vectors BEGIN UPDATE "
         "generation SET n = n + 1; END;\n"
         "CREATE TRIGGER vector_dropped AFTER DELETE ON vectors BEGIN UPDATE "
         "generation SET n = n + 1; END;\n"
         "CREATE TABLE vector_packs (measure INTEGER NOT NULL, generation "
         "INTEGER NOT NULL, ids BLOB NOT NULL, vecs BLOB NOT NULL);\n"
         "CREATE VIEW files AS SELECT path, size, datetime(mtime_ns / "
         "1000000000, 'unixepoch') AS mtime, seconds, status, reason FROM "
         "entries;\n"
         "CREATE VIEW curves AS SELECT path, chunks, " +
         curve_columns("") +
         " FROM entries JOIN curve_values ON curve_values.entry = "
         "entries.id;\n";
}

// The first integer that sql gives, or -1.
long long pragma_value(store *s, const char *sql) {
  const statement q = prepare(*s, sql);
  return sqlite3_step(q.get()) == SQLITE_ROW ? sqlite3_column_int64(q.get(), 0)
                                             : -1;
}

// The file at path before SQLite is let near it: "" when missing or empty,
// "sqlite" for a database, or why it is no store.
std::string file_kind(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? "" : error_text(errno);
  struct stat st {};
  char head[32] = {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t got = regular ? read_full(fd, head, sizeof head) : 0;
  close(fd);
  if (!regular)
    return "not a regular file";
  if (got == 0)
    return "";
  constexpr std::string_view magic("SQLite format 3\0", 16);
  if (got >= 16 && std::string_view(head, magic.size()) == magic)
    return "sqlite";
  if (is_header(std::string_view(head, static_cast<std::size_t>(got))))
    return "a table of bandsway-batch, not a store (a store is made by "
           "bandsway-batch -o STORE)";
  return "not a store of bandsway-batch (not an SQLite database)";
}

// Checks that the database is our store, or for writing a new one; "" or
// why not.
std::string check_store(store *s, bool write, bool *fresh) {
  sqlite3 *db = s->db;
  const long long app = pragma_value(s, "PRAGMA application_id");
  const long long version = pragma_value(s, "PRAGMA user_version");
  const long long objects =
      pragma_value(s, "SELECT count(*) FROM sqlite_master");
  // A database that cannot even be read (a full disk, a read-only folder
  // for its shared memory) is named as such, not as another program's.
  const int code = sqlite3_errcode(db);
  if (objects < 0 && (code == SQLITE_NOTADB || code == SQLITE_CORRUPT))
    return std::string("not a store of bandsway-batch: ") + sqlite3_errmsg(db);
  const int err = sqlite3_system_errno(db);
  if (objects < 0)
    return std::string("cannot be opened: ") + sqlite3_errmsg(db) +
           (err != 0 ? " (" + error_text(err) + ")" : "");
  *fresh = objects == 0 && app == 0;
  if (*fresh)
    return write ? "" : "an empty database, not yet a store";
  if (app != application_id)
    return "an SQLite database of another program, not a store of "
           "bandsway-batch";
  if (version > store_version)
    return "a store of a later version of bandsway-batch (schema " +
           std::to_string(version) + "; this one knows " +
           std::to_string(store_version) + ")";
  if (write && sqlite3_db_readonly(db, "main") == 1)
    return "cannot be written: " + error_text(EACCES);
  return "";
}

} // namespace

const char *status_name(entry_status s) {
  constexpr const char *names[] = {"ok", "short", "failed"};
  return names[static_cast<int>(s)];
}

bool is_store_file(const std::string &path) {
  return file_kind(path) == "sqlite";
}

std::string open_store(const std::string &path, bool write, store *s) {
  s->name = path;
  const std::string kind = file_kind(path);
  if (kind != "sqlite" && !(write && kind.empty()))
    return shown_path(path) + ": " +
           (kind.empty() ? "no such store (bandsway-batch -o STORE makes one)"
                         : kind);
  // Root may write a file of any mode, but not on a read-only file system.
  if (write && kind == "sqlite" && access(path.c_str(), W_OK) != 0)
    return shown_path(path) + ": cannot be written: " + error_text(errno);
  const int flags =
      write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(path.c_str(), &s->db, flags, nullptr) != SQLITE_OK)
    return store_error(*s, "cannot open");
  sqlite3_busy_timeout(s->db, busy_ms);
  bool fresh = false;
  if (std::string why = check_store(s, write, &fresh); !why.empty())
    return shown_path(path) + ": " + why;
  if (!write)
    return store_exec(*s, "PRAGMA mmap_size = 1073741824");
  // WAL: a query reads whole entries while a run writes, and a stop at any
  // moment leaves the transactions that were committed, no more, no less.
  std::string why = store_exec(*s, "PRAGMA journal_mode = WAL; PRAGMA "
                                   "synchronous = NORMAL");
  if (why.empty() && fresh)
    why = store_exec(*s,
                     ("BEGIN IMMEDIATE;\n" + schema_sql() + "COMMIT;").c_str());
  return why;
}

std::string store_exec(store &s, const char *sql) {
  if (sqlite3_exec(s.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
    return "";
  std::string why = store_error(s, "cannot write");
  sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
  return why;
}

std::string store_error(const store &s, const char *doing) {
  const char *msg = s.db != nullptr ? sqlite3_errmsg(s.db) : "out of memory";
  return std::string(doing) + " " + shown_path(s.name) + ": " + msg;
}

store::~store() {
  for (sqlite3_stmt *st : statements)
    sqlite3_finalize(st);
  sqlite3_close(db);
}
