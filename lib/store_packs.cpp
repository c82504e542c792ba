// A store's vectors in packs: 4,096 ids and vectors a row, marked with the
// measure and the count of changes to the vectors they were made at, so
// that bandsway-near reads a blob a pack, not a row a vector (100,000
// vectors in 7 ms, against some 60; packs of 1,024 or 8,192 took 9 ms, of
// 65,536 22 ms, whose larger buffer costs its pages' first touch).
#include <cstring>

#include <sqlite3.h>

#include "companion.hpp"

namespace {

constexpr std::size_t pack_rows = 4096;

bool packs_current(store &s) {
  const statement q =
      prepare(s, "SELECT count(*) > 0 AND count(*) = sum(measure = ?1 AND "
                 "generation = (SELECT n FROM generation)) FROM vector_packs");
  sqlite3_bind_int(q.get(), 1, measure_version);
  return sqlite3_step(q.get()) == SQLITE_ROW &&
         sqlite3_column_int(q.get(), 0) == 1;
}

// Reads blob `column` of pack `row` into out, when it has `bytes` bytes:
// straight from the database's pages, where sqlite3_column_blob would first
// gather them into a buffer of its own (a copy of 38 MB at 100,000).
bool read_blob(store &s, const char *column, sqlite3_int64 row, void *out,
               std::size_t bytes) {
  sqlite3_blob *b = nullptr;
  const bool done =
      sqlite3_blob_open(s.db, "main", "vector_packs", column, row, 0, &b) ==
          SQLITE_OK &&
      static_cast<std::size_t>(sqlite3_blob_bytes(b)) == bytes &&
      sqlite3_blob_read(b, out, static_cast<int>(bytes), 0) == SQLITE_OK;
  sqlite3_blob_close(b);
  return done;
}

// Reads the packs into buffers of our own, aligned and used again.
std::string read_packs(store &s, const vector_taker &take) {
  const auto size = static_cast<std::size_t>(vector_size(measure()));
  const statement q = prepare(
      s, "SELECT rowid, length(ids) / 8 FROM vector_packs ORDER BY rowid");
  std::vector<std::int64_t> ids;
  std::vector<vector_value> vecs;
  std::string why;
  int rc = 0;
  while (why.empty() && (rc = sqlite3_step(q.get())) == SQLITE_ROW) {
    const sqlite3_int64 row = sqlite3_column_int64(q.get(), 0);
    ids.resize(static_cast<std::size_t>(sqlite3_column_int64(q.get(), 1)));
    vecs.resize(ids.size() * size);
    why = !ids.empty() &&
                  read_blob(s, "ids", row, ids.data(),
                            ids.size() * sizeof ids[0]) &&
                  read_blob(s, "vecs", row, vecs.data(),
                            vecs.size() * sizeof vecs[0])
              ? take(ids.data(), vecs.data(), ids.size())
              : shown_path(s.name) + ": a vector pack is damaged";
  }
  return why.empty() && rc != SQLITE_DONE ? store_error(s, "cannot read") : why;
}

// Packs of the ok entries' vectors in id order, made from the curves (read
// only then) for an entry without one of this measure.
std::string make_packs(store &s, const vector_taker &take) {
  const measure m;
  const auto size = static_cast<std::size_t>(vector_size(m));
  const statement q = prepare(
      s, "SELECT e.id, e.chunks, v.vec, c.* FROM entries e LEFT JOIN vectors "
         "v ON v.entry = e.id AND v.measure = ?1 LEFT JOIN curve_values c ON "
         "c.entry = e.id AND v.vec IS NULL WHERE e.status = 'ok' ORDER BY "
         "e.id");
  sqlite3_bind_int(q.get(), 1, measure_version);
  std::vector<std::int64_t> ids;
  std::vector<vector_value> vecs;
  double values[row_values];
  std::string why;
  int rc = 0;
  while (why.empty() && (rc = sqlite3_step(q.get())) == SQLITE_ROW) {
    ids.push_back(sqlite3_column_int64(q.get(), 0));
    vecs.resize(ids.size() * size);
    vector_value *to = &vecs[vecs.size() - size];
    const std::size_t bytes = size * sizeof *to;
    if (static_cast<std::size_t>(sqlite3_column_bytes(q.get(), 2)) == bytes) {
      std::memcpy(to, sqlite3_column_blob(q.get(), 2), bytes);
    } else {
      for (int i = 0; i < row_values; i++)
        values[i] = sqlite3_column_double(q.get(), i + 4);
      row_vector(values, sqlite3_column_int(q.get(), 1), m, to);
    }
    if (ids.size() == pack_rows) {
      why = take(ids.data(), vecs.data(), ids.size());
      ids.clear();
    }
  }
  if (why.empty() && rc != SQLITE_DONE)
    return store_error(s, "cannot read");
  return why.empty() && !ids.empty() ? take(ids.data(), vecs.data(), ids.size())
                                     : why;
}

} // namespace

std::string each_vector(store &s, const vector_taker &take) {
  return packs_current(s) ? read_packs(s, take) : make_packs(s, take);
}

std::string write_packs(store &s, int wait_ms) {
  store w;
  std::string why = packs_current(s) ? "" : open_store(s.name, true, &w);
  if (w.db == nullptr || !why.empty())
    return why;
  sqlite3_busy_timeout(w.db, wait_ms);
  why = store_exec(w, "BEGIN IMMEDIATE; DELETE FROM vector_packs");
  const statement put = prepare(
      w, "INSERT INTO vector_packs SELECT ?1, n, ?2, ?3 FROM generation");
  sqlite3_bind_int(put.get(), 1, measure_version);
  const auto size = static_cast<std::size_t>(vector_size(measure()));
  if (why.empty())
    why = make_packs(w, [&](const std::int64_t *ids, const vector_value *vecs,
                            std::size_t n) {
      sqlite3_bind_blob(put.get(), 2, ids, static_cast<int>(n * sizeof *ids),
                        SQLITE_STATIC);
      sqlite3_bind_blob(put.get(), 3, vecs,
                        static_cast<int>(n * size * sizeof *vecs),
                        SQLITE_STATIC);
      const bool done = sqlite3_step(put.get()) == SQLITE_DONE;
      sqlite3_reset(put.get());
      return done ? std::string() : store_error(w, "cannot write");
    });
  if (why.empty())
    why = store_exec(w, "COMMIT");
  // Copied into the database, so that the next query reads them there, not
  // through the write-ahead log (six times slower at 100,000).
  if (why.empty())
    sqlite3_exec(w.db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr,
                 nullptr);
  return why;
}
