// A file read in blocks of whole lines, each line with its number and its
// place in the file.
#include <algorithm>
#include <cerrno>

#include "companion.hpp"

namespace {

// Reads up to `want` more bytes onto the end of r->pending; false with
// errno set on a read error.
bool read_more(block_reader *r, std::size_t want) {
  const std::size_t had = r->pending.size();
  r->pending.resize(had + want);
  const ssize_t got = read_some(r->fd, &r->pending[had], want);
  r->pending.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  if (got < 0)
    return false;
  r->at_end = got == 0;
  return true;
}

// Hands the first `size` bytes of r->pending, whole lines, to b. The rest
// goes into b's old buffer, which becomes the pending one: buffers go round
// between the reader and the blocks rather than being made anew (a new
// one costs its pages' faults).
void emit(block_reader *r, std::size_t size, line_block *b) {
  b->text.assign(r->pending, size, std::string::npos);
  b->text.swap(r->pending);
  b->text.resize(size);
  b->offset = r->offset;
  b->first_nr = r->nr + 1;
  b->overlong = false;
  r->offset += size;
  r->nr += static_cast<long>(std::count(b->text.begin(), b->text.end(), '\n'));
}

} // namespace

void start_blocks(block_reader *r, int fd, std::size_t block_bytes) {
  r->fd = fd;
  // A block always ends within reach of the overlong-line bound.
  r->block_bytes =
      std::max<std::size_t>(1, std::min(block_bytes, max_table_line));
  r->pending.clear();
  r->offset = 0;
  r->nr = 0;
  r->at_end = false;
  r->skipping = false;
}

std::string next_block(block_reader *r, const std::string &name, line_block *b,
                       bool *got) {
  *got = false;
  b->text.clear();
  for (;;) {
    if (r->skipping) {
      // The rest of an overlong line goes as it comes.
      const std::size_t nl = r->pending.find('\n');
      const std::size_t drop =
          nl == std::string::npos ? r->pending.size() : nl + 1;
      r->offset += drop;
      r->pending.erase(0, drop);
      r->skipping = nl == std::string::npos && !r->at_end;
    }
    if (!r->skipping) {
      const std::size_t nl = r->pending.rfind('\n');
      const std::size_t whole = nl == std::string::npos ? 0 : nl + 1;
      if (whole > 0 && (r->pending.size() >= r->block_bytes || r->at_end)) {
        emit(r, whole, b);
        *got = true;
        return "";
      }
      if (r->at_end && !r->pending.empty()) {
        emit(r, r->pending.size(), b);
        *got = true;
        return "";
      }
      if (r->at_end)
        return "";
      if (r->pending.size() - whole > max_table_line) {
        // No newline within the bound: the line is damaged; only its
        // number is handed on.
        b->offset = r->offset;
        b->first_nr = ++r->nr;
        b->overlong = true;
        r->skipping = true;
        *got = true;
        return "";
      }
    } else if (r->at_end) {
      return "";
    }
    // Reads of at least 64 KiB, so that small blocks do not mean small
    // reads, nor a long line many searches for its end.
    if (!read_more(r, std::max<std::size_t>(r->block_bytes, 1 << 16)))
      return "cannot read " + name + ": " + error_text(errno);
  }
}

void for_each_line(const line_block &b, const block_line_taker &take) {
  std::string_view text = b.text;
  long nr = b.first_nr;
  std::uint64_t at = b.offset;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::size_t size = nl == std::string_view::npos ? text.size() : nl;
    take(plain_line(text.substr(0, size)), nr, at, size);
    const std::size_t step = nl == std::string_view::npos ? size : nl + 1;
    text.remove_prefix(step);
    at += step;
    nr++;
  }
}
