// What a query searches: a store, read in one transaction so that a run
// writing it shows whole entries only, or a table read whole.
#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "near.hpp"

namespace {
// What tells a row from what it was: its path, chunk count and values.
std::uint64_t fingerprint(const parsed_row &r) {
  const std::string_view values(reinterpret_cast<const char *>(r.values),
                                sizeof r.values);
  return std::hash<std::string_view>{}(values)*31 +
         std::hash<std::string>{}(r.path) + static_cast<unsigned>(r.chunks);
}

// The first row of a table that holds the file at raw, by its plain path
// (escaped or not), else by the file's identity as stat tells it; -1: none.
std::int64_t find_row(const collection &c, const std::string &raw) {
  const std::string want = normal_path(escape_path(raw));
  for (std::size_t i = 0; i < c.rows.size(); i++)
    if (normal_path(c.rows[i].path) == want)
      return c.ids[i];
  struct stat st {};
  struct stat other {};
  for (std::size_t i = 0; i < c.rows.size() && stat(raw.c_str(), &st) == 0; i++)
    if (stat(unescape_path(c.rows[i].path).c_str(), &other) == 0 &&
        other.st_dev == st.st_dev && other.st_ino == st.st_ino)
      return c.ids[i];
  return -1;
}
} // namespace

std::string open_collection(const std::string &path, collection *c,
                            long *damaged, std::string *note) {
  c->name = path;
  if (!is_store_file(path)) {
    // Not blocking, so that a FIFO does not hang the run.
    c->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (c->fd < 0)
      return "cannot read " + shown_path(path) + ": " + error_text(errno);
    return read_rows(
        c->fd, path,
        [&](const parsed_row &r, long, std::uint64_t at) {
          c->ids.push_back(static_cast<std::int64_t>(c->rows.size()));
          c->rows.emplace_back().path = r.path;
          c->rows.back().seconds = r.chunks / 4.0;
          c->vecs.resize(c->vecs.size() + vector_values);
          row_vector(r.values, r.chunks, measure(),
                     &c->vecs[c->vecs.size() - vector_values]);
          c->offsets.push_back(at);
          c->prints.push_back(fingerprint(r));
          return std::string();
        },
        damaged);
  }
  c->db = std::make_unique<store>();
  std::string why = open_store(path, false, c->db.get());
  // A run that holds the write lock is waited for 100 ms, no more.
  if (why.empty() && !(*note = write_packs(*c->db, 100)).empty())
    *note += "; its vector packs are made in memory for this query";
  // Every answer comes from the one snapshot that the first read starts.
  return why.empty() ? store_exec(*c->db, "BEGIN") : why;
}

std::string entry_of(collection &c, std::int64_t id, store_entry *e) {
  if (!c.db) {
    *e = c.rows[static_cast<std::size_t>(id)];
    return "";
  }
  std::vector<store_entry> got;
  const std::string why = load_entries(*c.db, &got, id);
  if (why.empty() && got.size() == 1)
    *e = got[0];
  return why.empty() && got.size() != 1 ? store_error(*c.db, "cannot read")
                                        : why;
}

std::string row_of(collection &c, std::int64_t id, std::string *line) {
  const auto row = std::make_unique<store_curve>();
  if (c.db) {
    std::string why = curve_of(*c.db, id, row.get());
    *line = row_text(row->path, row->chunks, row->values);
    return why;
  }
  // Still the row read? The table may have been cut or rewritten since.
  const auto again = std::make_unique<parsed_row>();
  const auto i = static_cast<std::size_t>(id);
  std::string why = row_at(c.fd, c.offsets[i], c.name, line, again.get());
  if (why.rfind("cannot read", 0) != 0 &&
      (!why.empty() || fingerprint(*again) != c.prints[i]))
    why =
        shown_path(c.name) + " changed while it was read; run the query again";
  return why;
}

std::string find_query(collection &c, const std::string &raw, query *q) {
  q->own = c.db ? find_entry(*c.db, raw) : find_row(c, raw);
  const std::string name = shown_path(c.name);
  if (q->own < (c.db ? 1 : 0))
    return shown_path(raw) + ": no row in " + name +
           "; analyse it first: bandsway-batch " + shown_path(raw) +
           " | bandsway-near " + name;
  std::string why = entry_of(c, q->own, &q->file);
  const auto row = std::make_unique<store_curve>();
  if (why.empty() && c.db && !curve_of(*c.db, q->own, row.get()).empty())
    why = shown_name(q->file.path) + ": " + name + " holds no curves of it (" +
          status_name(q->file.status) + ")";
  q->vec.resize(vector_values);
  if (c.db)
    row_vector(row->values, row->chunks, measure(), q->vec.data());
  else
    std::copy_n(&c.vecs[vector_values * q->own], vector_values, q->vec.data());
  return why;
}
