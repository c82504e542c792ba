// bandsway-near's logic: the measure, the rate grid for rows of any length,
// a file found under any name in a store or a table, a store read while a
// run writes it, a table changed under a query, and the queries on
// standard input.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers.hpp"
#include "near.hpp"

namespace {

// The three curves of a row of `chunks` chunks whose loudness swings at
// `pulse` Hz: a peak there over a falling floor, each curve a little
// different, all times `scale`.
std::vector<double> curves(int chunks, double pulse, double scale) {
  std::vector<double> v(row_values);
  const double xmax = rate_span(chunks);
  for (int c = 0; c < curve_count; c++)
    for (int j = 0; j < curve_points; j++) {
      const double hz = j * xmax / (curve_points - 1);
      const double peak = std::exp(-std::pow((hz - pulse) / 0.04, 2) / 2);
      v[c * curve_points + j] =
          scale * ((1 + 0.5 * c) * peak + 0.2 / (1 + 4 * hz));
    }
  return v;
}

std::vector<vector_value> vec(const std::vector<double> &values, int chunks) {
  const measure m;
  std::vector<vector_value> out(static_cast<std::size_t>(vector_size(m)));
  row_vector(values.data(), chunks, m, out.data());
  return out;
}

double distance(const std::vector<vector_value> &a,
                const std::vector<vector_value> &b) {
  return distance_of(
      dot_product(a.data(), b.data(), static_cast<int>(a.size())));
}

std::string row_line(const std::string &path, int chunks,
                     const std::vector<double> &v) {
  std::string line = path + "\t" + std::to_string(chunks);
  char num[32];
  for (const double x : v) {
    std::snprintf(num, sizeof num, "\t%.6g", x);
    line += num;
  }
  return line + "\n";
}

void put_file(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  ASSERT_TRUE(f.good()) << path;
}

std::string get_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A temporary folder that goes with the test.
struct scratch_dir {
  std::string path = make_temp_dir();
  ~scratch_dir() { std::filesystem::remove_all(path); }
};

// A row of a collection: its path and the pulse of its curves (30 s).
struct made_row {
  std::string path;
  double pulse;
};

// Writes rows as the table at table and the store at db, each entry with
// the identity of its file where there is one, as bandsway-batch does.
void make_both(const std::string &table, const std::string &db,
               const std::vector<made_row> &rows) {
  std::string text = table_header() + "\n";
  store s;
  ASSERT_EQ(open_store(db, true, &s), "");
  ASSERT_EQ(store_exec(s, "BEGIN"), "");
  for (const made_row &r : rows) {
    const std::vector<double> v = curves(120, r.pulse, 1);
    text += row_line(r.path, 120, v);
    entry_update u;
    struct stat st {};
    stat(r.path.c_str(), &st);
    u.entry.path = r.path;
    u.entry.real = escape_path(real_path(r.path));
    u.entry.device = st.st_dev;
    u.entry.inode = st.st_ino;
    u.entry.size = static_cast<std::uint64_t>(st.st_size);
    u.entry.status = entry_status::ok;
    u.entry.seconds = 30;
    u.chunks = 120;
    u.values = v.data();
    ASSERT_EQ(put_entry(s, &u), "");
  }
  ASSERT_EQ(store_exec(s, "COMMIT"), "");
  put_file(table, text);
}

// The answers of c to the file at raw, "QUERY: PATH PATH ...", or why it
// has none.
std::string answers_of(collection &c, const std::string &raw) {
  query q;
  std::string why = find_query(c, raw, &q);
  if (!why.empty())
    return why.find(": no row in ") != std::string::npos ? "no entry" : why;
  std::vector<neighbour> got;
  why = search(c, q, 20, 1, &got);
  std::string out = q.file.path + ":";
  for (const neighbour &n : got) {
    store_entry e;
    why += entry_of(c, n.id, &e);
    out += " " + e.path;
  }
  return why.empty() ? out : why;
}

// The first value of sql on the store at db, as text.
std::string store_value(const std::string &db, const char *sql) {
  store s;
  EXPECT_EQ(open_store(db, false, &s), "");
  const statement q = prepare(s, sql);
  const bool row = sqlite3_step(q.get()) == SQLITE_ROW;
  return row ? reinterpret_cast<const char *>(sqlite3_column_text(q.get(), 0))
             : "";
}

} // namespace

TEST(NearMeasure, ShapeCountsNotLoudnessNorLength) {
  const std::vector<vector_value> base = vec(curves(120, 1.0, 1), 120);
  const struct {
    const char *name;
    int chunks;
    double pulse, scale;
    double low, high; // the distance to base lies within [low, high]
  } rows[] = {
      // 16-bit values round the vectors: within 0.0001 of 0.
      {"itself", 120, 1.0, 1, 0, 1e-4},
      {"1000 times louder", 120, 1.0, 1000, 0, 1e-4},
      {"1e-6 times as loud", 120, 1.0, 1e-6, 0, 1e-4},
      {"four times longer", 480, 1.0, 1, 0, 0.03},
      {"a third as long", 40, 1.0, 3, 0, 0.06},
      {"another pulse, 1.5 Hz", 120, 1.5, 1, 0.5, 1},
      {"another pulse, 0.5 Hz, longer", 480, 0.5, 1, 0.5, 1},
      {"a near pulse, 1.1 Hz", 120, 1.1, 1, 0.2, 1},
  };
  for (const auto &r : rows) {
    const double d =
        distance(base, vec(curves(r.chunks, r.pulse, r.scale), r.chunks));
    EXPECT_GE(d, r.low) << r.name;
    EXPECT_LE(d, r.high) << r.name;
  }
}

TEST(NearMeasure, DipsLeaveNoNegativeValueAndAFlatCurveIsUnlikeAny) {
  // The spline's overshoot, far wider and deeper than it ever is: the
  // sum below 0 from 0.6 to 0.9 Hz.
  std::vector<double> v = curves(120, 1.0, 1);
  for (int j = 0; j < curve_points; j++) {
    const double hz = j * rate_span(120) / (curve_points - 1);
    if (hz > 0.6 && hz < 0.9)
      v[j] = -5;
  }
  const std::vector<vector_value> dipped = vec(v, 120);
  // A value below 0 would have wrapped far above vector_one.
  for (const vector_value x : dipped)
    ASSERT_LE(x, vector_one);
  const double d = distance(vec(curves(120, 1.0, 1), 120), dipped);
  EXPECT_GE(d, 0);
  EXPECT_LE(d, 1);
  // A row whose curves are all 0 is at distance 1 from every row.
  const std::vector<vector_value> flat =
      vec(std::vector<double>(row_values, 0), 120);
  EXPECT_DOUBLE_EQ(distance(flat, dipped), 1);
}

TEST(NearMeasure, RowsOfDifferentLengthsMeetOnOneGrid) {
  // A flat curve shows which columns a row reaches: those whose triangle
  // (two columns of 1/32 Hz wide) covers a rate from the row's first rate
  // that bandsway did not set to 0 (8/n Hz) up to its highest rate; a
  // peak at 1.1 Hz falls in column 35 at any length.
  const struct {
    int chunks;
    int first, last;
  } rows[] = {
      {40, 5, 61},             // 10 s: 0.2 to 1.9 Hz
      {120, 1, 63},            // 30 s: 0.067 to 1.967 Hz
      {4000, 0, 63},           // 16 min 40 s: 0.002 to 1.999 Hz
      {bare_chunks[0], 1, 63}, // bandsway's lines taken as 31 s
  };
  const measure m;
  for (const auto &r : rows) {
    const std::vector<vector_value> flat =
        vec(std::vector<double>(row_values, 2.5), r.chunks);
    int first = -1;
    int last = -1;
    for (int i = 0; i < m.columns; i++)
      if (flat[i] > 0) {
        first = first < 0 ? i : first;
        last = i;
      }
    EXPECT_EQ(first, r.first) << r.chunks << " chunks";
    EXPECT_EQ(last, r.last) << r.chunks << " chunks";
    const std::vector<vector_value> peak =
        vec(curves(r.chunks, 1.1, 1), r.chunks);
    EXPECT_EQ(std::max_element(peak.begin(), peak.begin() + m.columns) -
                  peak.begin(),
              35)
        << r.chunks << " chunks";
  }
}

TEST(NearMeasure, OnlyTheRatesBandswayKeptCount) {
  // A row of 512 chunks has its points 1/128 Hz apart, and its lowest rate
  // compared, 8/512 Hz, exactly on point 2.
  const struct {
    const char *name;
    int chunks, point;
    double value;
    bool zero; // the row's vector is 0
  } rows[] = {
      {"the lowest rate compared", 512, 2, 1, false},
      {"below it, the spline's way up from the zeroed bins", 512, 1, 1, true},
      {"the highest point", 512, curve_points - 1, 1, false},
  };
  for (const auto &r : rows) {
    std::vector<double> v(row_values, 0);
    v[static_cast<std::size_t>(r.point)] = r.value;
    const std::vector<vector_value> got = vec(v, r.chunks);
    EXPECT_EQ(std::count(got.begin(), got.end(), 0) ==
                  static_cast<long>(got.size()),
              r.zero)
        << r.name;
  }
}

TEST(NearRateGrid, AColumnReadsItsOwnCurveOnly) {
  // The sum flat at 1, the tilt's first point far higher. Of 96 chunks the
  // sum's last point lies at 1.9583 Hz, inside column 62 (1.9375 to 1.9688
  // Hz), which would reach a 257th point too: the tilt's first.
  std::vector<double> v(row_values, 1);
  v[curve_points] = 100;
  const double xmax = rate_span(96);
  constexpr int columns = 64;
  double out[columns];
  resample_curve(v.data(), xmax, columns, out);
  const struct {
    int column;
    double want; // NaN: past the curve's last rate
  } rows[] = {{0, 1}, {31, 1}, {62, 1}, {63, NAN}};
  for (const auto &r : rows) {
    if (std::isnan(r.want)) {
      EXPECT_TRUE(std::isnan(out[r.column])) << r.column;
    } else {
      EXPECT_EQ(out[r.column], r.want) << r.column;
    }
  }
}

TEST(NearSearch, OneFileUnderAnyNameInAStoreAndATable) {
  scratch_dir dir;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  ASSERT_EQ(std::system("mkdir lib && touch lib/a.flac lib/b.flac lib/c.flac "
                        "&& ln -s lib L && ln lib/a.flac hard.flac && "
                        "ln -s lib/a.flac link.flac"),
            0);
  // Two rows of the same curves under other paths: the earlier ranks
  // first, whatever their names.
  make_both("t.tsv", "s.db",
            {{"lib/a.flac", 1.0},
             {"lib/b.flac", 1.03},
             {"z/first.flac", 1.3},
             {"a/second.flac", 1.3},
             {"lib/c.flac", 1.06}});
  const std::string want =
      "lib/a.flac: lib/b.flac lib/c.flac z/first.flac a/second.flac";
  const struct {
    std::string spelling;
    std::string want;
  } rows[] = {
      {"lib/a.flac", want},  {"./lib/a.flac", want},
      {"lib//a.flac", want}, {dir.path + "/lib/a.flac", want},
      {"L/a.flac", want},    {"hard.flac", want},
      {"link.flac", want},   {"lib/none.flac", "no entry"},
  };
  for (const char *name : {"t.tsv", "s.db"}) {
    collection c;
    long damaged = 0;
    std::string note;
    ASSERT_EQ(open_collection(name, &c, &damaged, &note), "") << name;
    EXPECT_EQ(note, "") << name;
    for (const auto &r : rows)
      EXPECT_EQ(answers_of(c, r.spelling), r.want) << name << " " << r.spelling;
    // A row whose file is not here is found by its path made plain.
    EXPECT_EQ(
        answers_of(c, "./z//first.flac").rfind("z/first.flac: a/second", 0), 0U)
        << name;
  }
  ASSERT_EQ(chdir("/"), 0);
}

TEST(NearStore, AnsweredFromWholeEntriesWhileARunWrites) {
  scratch_dir dir;
  const std::string db = dir.path + "/s.db";
  make_both(dir.path + "/t.tsv", db,
            {{"a", 1.0}, {"b", 1.02}, {"c", 1.5}, {"d", 0.5}});
  std::vector<double> v = curves(120, 1.01, 1);
  store w;
  ASSERT_EQ(open_store(db, true, &w), "");
  const auto put_new = [&] {
    entry_update u;
    u.entry.path = "new";
    u.entry.real = "new";
    u.entry.status = entry_status::ok;
    u.chunks = 120;
    u.values = v.data();
    return put_entry(w, &u);
  };
  const std::string all = "a: new b d c";
  // Each step: what the run does, then what a query opened before it
  // answers after it, and what one opened now answers.
  const struct {
    const char *name;
    const char *sql;
    bool add;
    const char *before, *after;
    bool locked; // the query cannot write its packs
  } steps[] = {
      {"an entry written, not yet committed", "BEGIN IMMEDIATE", true,
       "a: b d c", "a: b d c", false},
      {"committed, and the next write begun", "COMMIT; BEGIN IMMEDIATE", false,
       "a: b d c", all.c_str(), true},
      {"committed", "COMMIT", false, all.c_str(), all.c_str(), false},
      {"an entry dropped",
       "BEGIN IMMEDIATE; DELETE FROM entries WHERE path = "
       "'b'; DELETE FROM vectors WHERE entry = 2; COMMIT",
       false, all.c_str(), "a: new d c", false},
      {"vectors of another measure, no packs",
       "UPDATE vectors SET measure = 0; DELETE FROM vector_packs", false,
       "a: new d c", "a: new d c", false},
      {"no vectors", "DELETE FROM vectors", false, "a: new d c", "a: new d c",
       false},
  };
  auto c = std::make_unique<collection>();
  long damaged = 0;
  std::string note;
  ASSERT_EQ(open_collection(db, c.get(), &damaged, &note), "");
  for (const auto &s : steps) {
    ASSERT_EQ(store_exec(w, s.sql), "") << s.name;
    if (s.add) {
      ASSERT_EQ(put_new(), "");
    }
    EXPECT_EQ(answers_of(*c, "a"), s.before) << s.name;
    c = std::make_unique<collection>();
    ASSERT_EQ(open_collection(db, c.get(), &damaged, &note), "") << s.name;
    EXPECT_EQ(note.find("database is locked") != std::string::npos, s.locked)
        << s.name << ": " << note;
    EXPECT_EQ(answers_of(*c, "a"), s.after) << s.name;
  }
  // The packs are current, made from the curves.
  c.reset();
  EXPECT_EQ(store_value(db, "SELECT count(*) || ' ' || min(generation = "
                            "(SELECT n FROM generation)) FROM vector_packs"),
            "1 1");
  // A file the run could not analyse has an entry, but no curves.
  entry_update failed;
  failed.entry.path = failed.entry.real = "bad";
  failed.reason = "cut short";
  ASSERT_EQ(store_exec(w, "BEGIN"), "");
  ASSERT_EQ(put_entry(w, &failed), "");
  ASSERT_EQ(store_exec(w, "COMMIT"), "");
  c = std::make_unique<collection>();
  ASSERT_EQ(open_collection(db, c.get(), &damaged, &note), "");
  EXPECT_EQ(answers_of(*c, "bad"),
            "bad: " + db + " holds no curves of it (failed)");
}

TEST(NearStore, PacksOfAFewThousand) {
  // More entries than a pack holds: each answered once, from the packs
  // made in memory and from those written, alike.
  scratch_dir dir;
  std::vector<made_row> rows;
  for (int i = 0; i < 4100; i++)
    rows.push_back({"r" + std::to_string(i), 0.5 + i * 1e-4});
  make_both(dir.path + "/t.tsv", dir.path + "/s.db", rows);
  std::vector<std::vector<neighbour>> found(2);
  store w; // holds the write lock for the first query
  ASSERT_EQ(open_store(dir.path + "/s.db", true, &w), "");
  ASSERT_EQ(store_exec(w, "BEGIN IMMEDIATE"), "");
  for (auto &f : found) {
    collection c;
    long damaged = 0;
    std::string note;
    ASSERT_EQ(open_collection(dir.path + "/s.db", &c, &damaged, &note), "");
    EXPECT_EQ(note.empty(), &f != &found[0]) << note;
    if (&f == &found[0]) {
      ASSERT_EQ(store_exec(w, "COMMIT"), "");
    }
    query q;
    ASSERT_EQ(find_query(c, "r7", &q), "");
    ASSERT_EQ(search(c, q, 5000, 1, &f), "");
  }
  ASSERT_EQ(found[0].size(), 4099U);
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < found[0].size(); i++) {
    ids.push_back(found[0][i].id);
    EXPECT_EQ(found[1][i].id, found[0][i].id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(
      store_value(dir.path + "/s.db", "SELECT count(*) FROM vector_packs"),
      "2");
}

TEST(NearTable, ARowReadAgainAsItWasOrFoundOutChanged) {
  scratch_dir dir;
  const std::string table = dir.path + "/t.tsv";
  const std::string longer(30000, 'p'); // a row longer than a first read
  const auto rewrite = [&table](const std::string &from,
                                const std::string &to) {
    put_file(table, std::regex_replace(get_file(table), std::regex(from), to));
  };
  const struct {
    const char *name;
    std::string path;             // row b's
    std::function<void()> before; // done to the table before it is read
    std::function<void()> change; // and after
    bool found_out;
  } rows[] = {
      {"nothing changed", "b", [] {}, [] {}, false},
      {"a long row", longer, [] {}, [] {}, false},
      {"CRLF lines, a byte order mark", "b",
       [&] { rewrite("\n", "\r\n"), rewrite("^", "\xef\xbb\xbf"); }, [] {},
       false},
      {"cut", "b", [] {}, [&] { ASSERT_EQ(truncate(table.c_str(), 9000), 0); },
       true},
      {"a value rewritten in place, the same size", "b", [] {},
       [&] {
         std::string text = get_file(table);
         const std::size_t at = text.find("\nb\t120\t") + 7;
         text[at] = text[at] == '1' ? '2' : '1';
         const int fd = open(table.c_str(), O_WRONLY);
         ASSERT_EQ(pwrite(fd, &text[at], 1, static_cast<off_t>(at)), 1);
         close(fd);
       },
       true},
  };
  for (const auto &r : rows) {
    make_both(table, dir.path + "/s.db", {{"a", 1.0}, {r.path, 1.5}});
    r.before();
    collection c;
    long damaged = 0;
    std::string note;
    ASSERT_EQ(open_collection(table, &c, &damaged, &note), "") << r.name;
    r.change();
    std::string line;
    const std::string why = row_of(c, 1, &line);
    EXPECT_EQ(why.find("changed while it was read") != std::string::npos,
              r.found_out)
        << r.name << ": " << why;
    if (!r.found_out) {
      EXPECT_EQ(line.rfind(r.path + "\t120\t", 0), 0U) << r.name;
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << r.name;
    }
    std::filesystem::remove(dir.path + "/s.db");
  }
}

TEST(NearQueries, RowsOrCurvesOnStandardInput) {
  scratch_dir dir;
  const std::vector<double> v = curves(120, 1, 1);
  std::string lines;
  for (const double x : v)
    lines += std::to_string(x) + "\n";
  const struct {
    const char *name;
    std::string input;
    std::size_t queries;
    long damaged;
    const char *fault;
  } rows[] = {
      {"a row with its header", table_header() + "\n" + row_line("a", 120, v),
       1, 0, ""},
      {"two rows, one damaged, an empty line",
       row_line("a", 120, v) + "\nb\t120\t1\n" + row_line("c", 40, v), 2, 1,
       ""},
      {"bandsway's 768 lines", lines, 1, 0, ""},
      {"the 768 lines with CRLF",
       std::regex_replace(lines, std::regex("\n"), "\r\n"), 1, 0, ""},
      {"767 lines", lines.substr(0, lines.rfind('\n', lines.size() - 2) + 1), 0,
       0, "stdin: line 768: missing"},
      {"769 lines", lines + "1\n", 0, 0, "stdin: more than the 768 lines"},
      {"an empty line among them", "1\n\n" + lines, 0, 0,
       "stdin: line 2 is not a number"},
      {"a header alone", table_header() + "\n", 0, 0, "stdin holds no query"},
      {"nothing", "", 0, 0, "stdin holds no query"},
  };
  for (const auto &r : rows) {
    put_file(dir.path + "/in", r.input);
    const int fd = open((dir.path + "/in").c_str(), O_RDONLY);
    std::vector<query> qs;
    long damaged = 0;
    const std::string why = read_queries(fd, "stdin", &qs, &damaged);
    close(fd);
    EXPECT_EQ(why.rfind(r.fault, 0), 0U) << r.name << ": " << why;
    EXPECT_EQ(qs.size(), r.queries) << r.name;
    EXPECT_EQ(damaged, r.damaged) << r.name;
    // The 768 lines are a query that is no file, named "-".
    if (r.queries == 1 && r.input[0] != 'a' && r.input[0] != 'p') {
      EXPECT_EQ(qs[0].file.path, "") << r.name;
      EXPECT_EQ(qs[0].vec.size(), 5U * vector_size(measure())) << r.name;
    }
  }
}
