// Writes a store from a table, an entry per row, as bandsway-batch would:
// with the identity of the file where there is one, else a made-up one
// (device 0, inode the row's number), so that bench/near can time queries
// on a store of any size without decoding a file, and the tests can make a
// store of the files they make.
//
// usage: make_store TABLE STORE
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "companion.hpp"

const char *const prog_name = "make_store";

namespace {

// Entries written per transaction: few commits, and a bounded journal.
constexpr long per_commit = 10000;

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_store TABLE STORE\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  store s;
  std::string why = fd < 0 ? "cannot read " + shown_path(argv[1])
                           : open_store(argv[2], true, &s);
  if (why.empty())
    why = store_exec(s, "BEGIN IMMEDIATE");
  long rows = 0;
  long damaged = 0;
  if (why.empty())
    why = read_rows(
        fd, argv[1],
        [&](const parsed_row &r, long, std::uint64_t) {
          entry_update u;
          struct stat st {};
          st.st_ino = static_cast<ino_t>(++rows);
          const std::string raw = unescape_path(r.path);
          stat(raw.c_str(), &st);
          u.entry.path = r.path;
          u.entry.real = escape_path(real_path(raw));
          u.entry.device = st.st_dev;
          u.entry.inode = st.st_ino;
          u.entry.size = static_cast<std::uint64_t>(st.st_size);
          u.entry.seconds = r.chunks / 4.0;
          u.entry.status = entry_status::ok;
          u.chunks = r.chunks;
          u.values = r.values;
          std::string failed = put_entry(s, &u);
          if (failed.empty() && rows % per_commit == 0)
            failed = store_exec(s, "COMMIT; BEGIN IMMEDIATE");
          return failed;
        },
        &damaged);
  if (why.empty())
    why = store_exec(s, "COMMIT");
  if (!why.empty()) {
    say(why);
    return 1;
  }
  std::printf("%ld entries\n", rows);
  return damaged > 0 ? 1 : 0;
}
