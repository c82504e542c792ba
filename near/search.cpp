// The k nearest entries of a query: each vector scored, the k best sorted.
#include <algorithm>
#include <cmath>

#include "near.hpp"

namespace {
// Whether a is a better answer than b: nearer, or as near and earlier, so
// that ties come out in one order on every run.
bool better(const neighbour &a, const neighbour &b) {
  return a.distance < b.distance || (a.distance == b.distance && a.id < b.id);
}

// A distance to the 4 decimals printed, which -d compares with.
double rounded(double d) { return std::round(d * 1e4) / 1e4; }
} // namespace

std::string search(collection &c, const query &q, std::size_t k, double max,
                   std::vector<neighbour> *found) {
  // A row on standard input leaves out the store's entry of its file.
  const std::int64_t own = c.db && q.own < 0 && !q.file.path.empty()
                               ? find_entry(*c.db, unescape_path(q.file.path))
                               : q.own;
  std::size_t seen = 0;
  const vector_taker score = [&](const std::int64_t *ids,
                                 const vector_value *vecs, std::size_t n) {
    for (std::size_t i = 0; i < n; i++, seen++) {
      // The nearest of its vectors: bandsway's lines have one per length.
      std::uint32_t dot = 0;
      for (std::size_t at = 0; at < q.vec.size(); at += vector_values)
        dot = std::max(dot, dot_product(vecs + i * vector_values, &q.vec[at],
                                        vector_values));
      // Its own entry, and in a table any row with its path, is no answer.
      const neighbour x{ids[i], distance_of(dot)};
      if (x.id == own || (max < 1 && rounded(x.distance) > max) ||
          (!c.db &&
           c.rows[static_cast<std::size_t>(x.id)].path == q.file.path) ||
          (found->size() == k && !better(x, found->front())))
        continue;
      // The k best so far, the worst of them on top.
      found->push_back(x);
      std::push_heap(found->begin(), found->end(), better);
      if (found->size() > k) {
        std::pop_heap(found->begin(), found->end(), better);
        found->pop_back();
      }
    }
    return std::string();
  };
  std::string why = c.db ? each_vector(*c.db, score)
                         : score(c.ids.data(), c.vecs.data(), c.ids.size());
  if (why.empty() && seen == 0)
    return shown_path(c.name) + " has no rows to search";
  std::sort_heap(found->begin(), found->end(), better);
  for (neighbour &x : *found)
    x.distance = rounded(x.distance);
  return why;
}
