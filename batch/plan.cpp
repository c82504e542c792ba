// What a run has to do: the files found, each once, against the store's
// entries; and the entries whose files are gone.
#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include <sys/stat.h>

#include "batch.hpp"

namespace {

using file_key = std::pair<std::uint64_t, std::uint64_t>;

// The files found, each once (by device and inode), under the first of its
// names in byte order (others may be links or other spellings of its path).
std::vector<run_file> identify(std::vector<std::string> &found, run &r) {
  std::vector<run_file> files;
  std::set<file_key> seen;
  for (std::string &path : found) {
    struct stat st {};
    if (stat(unescape_path(path).c_str(), &st) != 0) {
      say_about(path, error_text(errno));
      r.n.failed++;
      continue;
    }
    if (!seen.emplace(st.st_dev, st.st_ino).second)
      continue;
    run_file f;
    f.path = std::move(path);
    f.entry.device = static_cast<std::uint64_t>(st.st_dev);
    f.entry.inode = static_cast<std::uint64_t>(st.st_ino);
    f.entry.size = static_cast<std::uint64_t>(st.st_size);
    f.entry.mtime_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
        st.st_mtim.tv_nsec;
    files.push_back(std::move(f));
  }
  return files;
}

// Whether the escaped path lies in the folder `root` (or is it).
bool under(const std::string &path, const std::string &root) {
  return root == "/" || path == root ||
         (path.size() > root.size() &&
          path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// Counts, or with --prune removes, the entries not found whose files lay
// under a named folder and are gone; a folder that is missing or cannot be
// read keeps its entries, as its files can be found gone only once it is there.
std::string settle_gone(run &r, const std::vector<store_entry> &entries,
                        const std::vector<bool> &found) {
  std::vector<std::string> roots;
  for (const std::string &arg : r.opts->args) {
    struct stat st {};
    if (stat(arg.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode))
        roots.push_back(escape_path(real_path(arg)));
      continue;
    }
    const std::string where = escape_path(
        normal_path(arg[0] == '/' ? arg : real_path(".") + "/" + arg));
    if (const auto kept = std::count_if(
            entries.begin(), entries.end(),
            [&](const store_entry &e) { return under(e.real, where); }))
      say_about(escape_path(arg),
                std::to_string(kept) +
                    " entries under it are kept (is its drive mounted?)");
  }
  std::vector<std::int64_t> gone;
  for (std::size_t i = 0; i < entries.size(); i++) {
    const std::string &real = entries[i].real;
    struct stat st {};
    if (found[i] || real.empty() ||
        std::none_of(roots.begin(), roots.end(), [&](const std::string &root) {
          return under(real, root);
        }))
      continue;
    // ENOENT or ENOTDIR: gone; EACCES or EIO say nothing of the file.
    if (stat(unescape_path(real).c_str(), &st) != 0 &&
        (errno == ENOENT || errno == ENOTDIR))
      gone.push_back(entries[i].id);
  }
  r.n.gone = gone.size();
  if (!r.opts->prune || gone.empty())
    return "";
  std::string why = store_exec(*r.db, "BEGIN IMMEDIATE");
  for (std::size_t i = 0; i < gone.size() && why.empty(); i++)
    why = drop_entry(*r.db, gone[i]);
  return why.empty() ? store_exec(*r.db, "COMMIT")
                     : (static_cast<void>(store_exec(*r.db, "ROLLBACK")), why);
}

} // namespace

std::string plan_run(run &r, std::vector<std::string> found) {
  std::vector<run_file> files = identify(found, r);
  std::vector<std::string>().swap(found);
  r.n.files = files.size();
  std::vector<store_entry> entries;
  if (r.db != nullptr)
    if (std::string why = load_entries(*r.db, &entries); !why.empty())
      return why;
  std::map<file_key, std::size_t> by_key;
  std::map<std::string_view, std::size_t> by_path;
  for (std::size_t i = 0; i < entries.size(); i++) {
    by_key.emplace(file_key(entries[i].device, entries[i].inode), i);
    by_path.emplace(entries[i].path, i);
  }
  std::vector<bool> seen(entries.size(), false);
  for (run_file &f : files) {
    auto k = by_key.find(file_key(f.entry.device, f.entry.inode));
    auto p = by_path.find(r.db != nullptr ? normal_path(f.path) : "");
    const std::size_t i = k != by_key.end()    ? k->second
                          : p != by_path.end() ? p->second
                                               : entries.size();
    if (i == entries.size() || seen[i]) {
      r.todo.push_back(std::move(f));
      continue;
    }
    // Left as it is, or analysed again when its size or time changed, it
    // failed and --retry asks, or it was short under a higher --min-seconds.
    const store_entry &e = entries[i];
    seen[i] = true;
    f.entry.id = e.id;
    const bool same = e.size == f.entry.size && e.mtime_ns == f.entry.mtime_ns;
    const bool failed = e.status == entry_status::failed;
    const bool short_file = e.status == entry_status::short_file;
    f.retried = same && failed && r.opts->retry;
    if (!same || f.retried ||
        (short_file && e.seconds >= r.opts->min_seconds)) {
      r.todo.push_back(std::move(f));
      continue;
    }
    r.n.unchanged++;
    r.n.short_files += short_file ? 1 : 0;
    r.n.failed_before += failed ? 1 : 0;
  }
  for (const run_file &f : r.todo)
    r.bytes_total += f.entry.size;
  return r.db == nullptr ? "" : settle_gone(r, entries, seen);
}
