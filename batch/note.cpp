// A run's note in the store: SQLite serialises two runs' writes, and the
// note lets each name the other.
#include <cerrno>
#include <csignal>

#include <sqlite3.h>
#include <unistd.h>

#include "batch.hpp"

namespace {

// The text of column i of st's row.
std::string text_of(const statement &st, int i) {
  const unsigned char *t = sqlite3_column_text(st.get(), i);
  return t != nullptr ? reinterpret_cast<const char *>(t) : "";
}

// Runs sql on this run's pid and host; false when it fails.
bool with_me(store &s, const char *sql) {
  const std::string host = host_name();
  const statement st = prepare(s, sql);
  sqlite3_bind_int64(st.get(), 1, getpid());
  sqlite3_bind_text(st.get(), 2, host.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(st.get()) == SQLITE_DONE;
}

} // namespace

std::string note_run(store &s, bool leave) {
  if (leave)
    return with_me(s, "DELETE FROM runs WHERE pid = ?1 AND host = ?2")
               ? ""
               : store_error(s, "cannot write");
  std::string why = store_exec(s, "BEGIN IMMEDIATE");
  statement st = prepare(s, "SELECT rowid, pid, host, started FROM runs");
  if (why.empty() && !st)
    why = store_error(s, "cannot read");
  std::vector<std::int64_t> dead;
  while (why.empty() && sqlite3_step(st.get()) == SQLITE_ROW) {
    const auto pid = static_cast<pid_t>(sqlite3_column_int64(st.get(), 1));
    const std::string host = text_of(st, 2);
    // A run on this machine whose process is gone (or is this one, under
    // a pid given again) was killed: its note goes.
    if (host == host_name() &&
        (pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH)))
      dead.push_back(sqlite3_column_int64(st.get(), 0));
    else
      say("another run (pid " + std::to_string(pid) + " on " +
          shown_name(host) + ", since " + shown_name(text_of(st, 3)) +
          ") is writing " + shown_path(s.name) + " too");
  }
  st.reset();
  for (const std::int64_t id : dead)
    if (why.empty())
      why = store_exec(
          s, ("DELETE FROM runs WHERE rowid = " + std::to_string(id)).c_str());
  if (why.empty() &&
      !with_me(s, "INSERT INTO runs VALUES (?1, ?2, datetime('now', "
                  "'localtime'))"))
    why = store_error(s, "cannot write");
  return why.empty() ? store_exec(s, "COMMIT")
                     : (static_cast<void>(store_exec(s, "ROLLBACK")), why);
}
