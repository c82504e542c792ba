// The one header of bandsway-near: the collection it searches, the queries,
// the search and the answers.
#ifndef BANDSWAY_NEAR_HPP
#define BANDSWAY_NEAR_HPP

#include "companion.hpp"

// The values of a vector under the program's measure.
constexpr std::size_t vector_values =
    std::size_t{curve_count} * measure{}.columns;

// A store (db), or a table read whole: its rows (a row's id is its number),
// vectors, and the offsets and fingerprints by which -r checks a row again.
struct collection {
  std::string name;
  std::unique_ptr<store> db;
  int fd = -1;
  std::vector<store_entry> rows;
  std::vector<std::int64_t> ids;
  std::vector<vector_value> vecs;
  std::vector<std::uint64_t> offsets, prints;
  ~collection() { close_fd(&fd); }
};
// A query: its file (no path for bandsway's lines), its own entry (-1: none)
// and vector (for the lines, one per length in bare_chunks).
struct query {
  store_entry file;
  std::int64_t own = -1;
  std::vector<vector_value> vec;
};
// A neighbour: its id and its distance, to the 4 decimals printed.
struct neighbour {
  std::int64_t id;
  double distance;
};
// The answers' forms: -f tsv, m3u (a playlist) or json, or -r (the rows).
enum class answer_form : std::uint8_t { tsv, m3u, json, rows };

// Opens the store or table at path into c, counting a table's damaged rows;
// *note says why a store's stale packs are not written. Returns "" or why not.
std::string open_collection(const std::string &path, collection *c,
                            long *damaged, std::string *note);
// Sets *q to the query of the file at raw, found in c under any name that
// reaches it; returns "" or why there is none.
std::string find_query(collection &c, const std::string &raw, query *q);
// Fills *e with entry id of c; returns "" or why not.
std::string entry_of(collection &c, std::int64_t id, store_entry *e);
// Sets *line to entry id's row as a table holds it (a table's own line,
// read again and checked); returns "" or why not.
std::string row_of(collection &c, std::int64_t id, std::string *line);
// Reads the queries on fd: rows of a table (damaged ones named and counted)
// or bandsway's 768 lines; returns "" or why there is none.
std::string read_queries(int fd, const std::string &name,
                         std::vector<query> *qs, long *damaged);
// Fills *found with the k entries of c nearest to q and at most max away,
// nearest first, lower id first among ties, without q's own; "" or why not.
std::string search(collection &c, const query &q, std::size_t k, double max,
                   std::vector<neighbour> *found);
// Writes q's answers in form f (the first after its header), counting in
// *left_out the files a playlist cannot hold; returns "" or why not.
std::string answer_query(collection &c, const query &q,
                         const std::vector<neighbour> &found, answer_form f,
                         bool first, long *left_out);

#endif
