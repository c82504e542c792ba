// The collection's store: only this program's stores are opened, entries
// are written whole and read back as the table has them, and a file is
// found under any of its names.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "companion.hpp"
#include "helpers.hpp"

namespace {

// The first column of the first row that sql gives on the store at path,
// as text ("" for none).
std::string query(const std::string &path, const std::string &sql) {
  // Errors are not reported. A failed open, prepare or step, a missing row or a NULL first column
  // all give "". The connection is read-only, so opening a path that does not exist does not
  // create it.
  sqlite3 *db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt *st = nullptr;
  std::string v;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr)
    v = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

// ASSERT_EQ here returns only from sh, not from the calling test. A failed shell command is
// reported, but the test keeps running.
void sh(const std::string &cmd) {
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// An entry for the file at path, as a run writes it.
entry_update update_for(const std::string &path, entry_status status,
                        const double *values) {
  // stat's result is not checked. Because st starts zeroed, a file that cannot be stat'ed gives
  // device, inode and size 0. The entry's path is the normalized, escaped name and real is the
  // escaped resolved name. Every status except ok gets the reason "why", which reads back as
  // short:why below.
  entry_update u;
  struct stat st {};
  stat(path.c_str(), &st);
  u.entry.path = escape_path(normal_path(path));
  u.entry.real = escape_path(real_path(path));
  u.entry.device = st.st_dev;
  u.entry.inode = st.st_ino;
  u.entry.size = static_cast<std::uint64_t>(st.st_size);
  u.entry.status = status;
  u.entry.seconds = 30;
  u.chunks = 120;
  u.values = values;
  u.reason = status == entry_status::ok ? "" : "why";
  return u;
}

} // namespace

// Each case is opened once for writing and once for reading. Both attempts must be refused with a
// message containing its why. The file's bytes must not change and no -wal file may appear beside
// it. later.db carries an application_id and a user_version of 99, so its refusal names schema 99.
TEST(Store, RefusesWhatIsNotItsOwnAndLeavesItAsItWas) {
  const std::string dir = make_temp_dir();
  sh("cd " + dir +
     " && printf 'path\\tchunks\\tsum_000\\n' >table.tsv && "
     "printf '\\211PNG\\r\\n\\032\\n' >p.png && head -c 5000 /dev/urandom "
     ">random && "
     "sqlite3 other.db 'CREATE TABLE t (x)' && mkdir folder && "
     "sqlite3 later.db 'PRAGMA application_id = 1112758105; PRAGMA "
     "user_version = 99; CREATE TABLE entries (x)'");
  const struct {
    const char *file;
    const char *why;
  } cases[] = {
      {"table.tsv", "a table of bandsway-batch, not a store"},
      {"p.png", "not a store of bandsway-batch (not an SQLite database)"},
      {"random", "not a store of bandsway-batch"},
      {"other.db", "an SQLite database of another program"},
      {"later.db", "a store of a later version of bandsway-batch (schema 99"},
      {"folder", "not a regular file"},
  };
  for (const auto &c : cases) {
    const std::string path = dir + "/" + c.file;
    const std::string before =
        c.file == std::string("folder") ? "" : read_file(path);
    for (const bool write : {true, false}) {
      store s;
      const std::string why = open_store(path, write, &s);
      EXPECT_NE(why.find(c.why), std::string::npos) << c.file << ": " << why;
    }
    // folder gives no bytes to read, so its before is empty and the byte comparison is skipped.
    if (!before.empty()) {
      EXPECT_EQ(read_file(path), before) << c.file;
    }
    EXPECT_NE(access((path + "-wal").c_str(), F_OK), 0) << c.file;
  }
  // Opening a missing path for reading is refused, and the path must still not exist afterwards.
  store missing;
  EXPECT_NE(open_store(dir + "/none", false, &missing).find("no such store"),
            std::string::npos);
  EXPECT_NE(access((dir + "/none").c_str(), F_OK), 0);
  sh("rm -rf " + dir);
}

TEST(Store, EntriesWholeAndTheViewsShapedAsTheTable) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/s.db";
  sh("cd " + dir + " && touch a.wav b.wav c.wav d.wav");
  // Every seventh value is 0.125 times its index and the rest are 1e-5. So values[7] is 0.875 and
  // values[767] is 1e-5 (767 % 7 = 4); the curves checks below read these back.
  std::vector<double> values(row_values);
  for (int i = 0; i < row_values; i++)
    values[static_cast<std::size_t>(i)] = i % 7 == 0 ? 0.125 * i : 1e-5;
  {
    store s;
    ASSERT_EQ(open_store(path, true, &s), "");
    ASSERT_EQ(store_exec(s, "BEGIN"), "");
    // b, d and a are put as ok in that order, then c as short_file with no values, all in one
    // transaction.
    for (const char *f : {"/b.wav", "/d.wav", "/a.wav"}) {
      entry_update u = update_for(dir + f, entry_status::ok, values.data());
      ASSERT_EQ(put_entry(s, &u), "");
    }
    entry_update c =
        update_for(dir + "/c.wav", entry_status::short_file, nullptr);
    ASSERT_EQ(put_entry(s, &c), "");
    ASSERT_EQ(store_exec(s, "COMMIT"), "");
    // An ok entry renewed as short keeps no curves, no vector.
    std::vector<store_entry> all;
    ASSERT_EQ(load_entries(s, &all), "");
    ASSERT_EQ(all.size(), 4U);
    entry_update b =
        update_for(dir + "/b.wav", entry_status::short_file, nullptr);
    // all[0] is taken to be b, the first entry put. Reusing its id makes this put renew b as short
    // rather than add a fifth entry.
    b.entry.id = all[0].id;
    ASSERT_EQ(store_exec(s, "BEGIN"), "");
    ASSERT_EQ(put_entry(s, &b), "");
    ASSERT_EQ(store_exec(s, "COMMIT"), "");
  }
  // The block above has closed the writing store. After the renewal only d and a are ok, so
  // curve_values and vectors each hold two rows.
  EXPECT_EQ(query(path, "SELECT count(*) FROM curve_values"), "2");
  EXPECT_EQ(query(path, "SELECT count(*) FROM vectors"), "2");
  // Ordered by path: a ok, b short, c short, d ok. An ok entry's empty reason reads back as NULL,
  // shown here as '-'.
  EXPECT_EQ(query(path, "SELECT group_concat(status || ':' || ifnull(reason, "
                        "'-'), ' ') FROM (SELECT * FROM files ORDER BY path)"),
            "ok:- short:why short:why ok:-");
  // sum_007 holds values[7], which is 0.875. Both columns are stored as reals, and SQLite prints
  // 1e-5 as 1.0e-05.
  EXPECT_EQ(query(path, "SELECT typeof(sum_007) || typeof(alt_255) || sum_007 "
                        "|| ' ' || alt_255 FROM curves"),
            "realreal0.875 1.0e-05");
  // The view's columns are the table's header, in order.
  sqlite3 *db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt *st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM curves", -1, &st, nullptr),
            SQLITE_OK);
  std::string header;
  // Column names are joined by tabs, with none before the first, to compare with table_header().
  for (int i = 0; i < sqlite3_column_count(st); i++)
    header += std::string(i == 0 ? "" : "\t") + sqlite3_column_name(st, i);
  EXPECT_EQ(header, table_header());
  sqlite3_finalize(st);
  sqlite3_close(db);
  store s;
  ASSERT_EQ(open_store(path, false, &s), "");
  std::string seen;
  // The callback runs only for d and a, the ok entries. It returns an empty string, and each_curve
  // is expected to return one too.
  ASSERT_EQ(each_curve(s,
                       [&](const store_curve &c) {
                         seen += c.path + " " + std::to_string(c.chunks) + " ";
                         EXPECT_EQ(c.values[767], values[767]);
                         EXPECT_EQ(c.values[7], 0.875);
                         return std::string();
                       }),
            "");
  // In the order the store found them, as bandsway-near ranks ties.
  EXPECT_EQ(seen, escape_path(normal_path(dir + "/d.wav")) + " 120 " +
                      escape_path(normal_path(dir + "/a.wav")) + " 120 ");
  sh("rm -rf " + dir);
}

// The store is opened by its absolute path before chdir, and entries are then put by names
// relative to dir. L is a symbolic link to M, hard.flac is a hard link to a.flac and link.flac is
// a symbolic link to it. Every name for a.flac must find u's id, while L/other.flac must find o's.
TEST(Store, OneFileUnderAnyName) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/s.db";
  sh("cd " + dir +
     " && mkdir -p M && touch M/a.flac M/other.flac && "
     "ln -s M L && ln M/a.flac hard.flac && ln -s M/a.flac link.flac");
  store s;
  ASSERT_EQ(open_store(path, true, &s), "");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  entry_update u = update_for("M/a.flac", entry_status::failed, nullptr);
  entry_update o = update_for("M/other.flac", entry_status::failed, nullptr);
  ASSERT_EQ(store_exec(s, "BEGIN"), "");
  ASSERT_EQ(put_entry(s, &u), "");
  ASSERT_EQ(put_entry(s, &o), "");
  ASSERT_EQ(store_exec(s, "COMMIT"), "");
  // put_entry has set u.entry.id, and the stored path stays relative, as normal_path gave it.
  EXPECT_EQ(u.entry.path, "M/a.flac");
  for (const std::string &name : std::vector<std::string>{
           "M/a.flac", "./M/a.flac", "M//a.flac", dir + "/M/a.flac", "L/a.flac",
           "hard.flac", "link.flac"})
    EXPECT_EQ(find_entry(s, name), u.entry.id) << name;
  // A name with no file behind it finds 0.
  EXPECT_EQ(find_entry(s, "M/none.flac"), 0);
  EXPECT_EQ(find_entry(s, "L/other.flac"), o.entry.id);
  // The process leaves dir before deleting it.
  ASSERT_EQ(chdir("/"), 0);
  sh("rm -rf " + dir);
}

TEST(FilePath, PlainByItsLetters) {
  const struct {
    const char *raw, *plain;
  } cases[] = {{"M/a.flac", "M/a.flac"},
               {"./M/a.flac", "M/a.flac"},
               {"M//a.flac", "M/a.flac"},
               {"M/./a.flac", "M/a.flac"},
               {"M/", "M"},
               {"/x//y/", "/x/y"},
               {"/", "/"},
               {".", "."},
               {"./", "."},
               {"a/../b", "a/../b"},
               {".hidden/.x", ".hidden/.x"}};
  // normal_path works on the text alone. It drops ./ parts and repeated or trailing slashes but
  // keeps .. as written. / and . stay as they are, and ./ becomes a single dot.
  for (const auto &c : cases)
    EXPECT_EQ(normal_path(c.raw), c.plain) << c.raw;
}
