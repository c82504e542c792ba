// The files to analyse: the files named, and the audio files under the
// folders named, each file once.
#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include <fts.h>
#include <sys/stat.h>

#include "batch.hpp"

namespace {

// The files named, by identity, with the first name each was given: the
// same file named again, or found under a folder, gives one row.
using named_files = std::map<std::pair<dev_t, ino_t>, std::string>;

// A folder argument: its name as typed, less trailing slashes, and its
// physical path, so that a folder given twice or inside another is walked once.
struct folder_arg {
  std::string name;
  std::string phys;
};

void name_fault(bool *failed, std::string_view name, std::string_view what) {
  say_about(escape_path(name), what);
  *failed = true;
}

// What is wrong with a link whose target cannot be found: it leads back to
// itself (fts may call that a link to nothing), or to nothing.
constexpr const char *link_loop = "a loop of symbolic links";
const char *broken_link(const char *path) {
  struct stat st {};
  return stat(path, &st) != 0 && errno == ELOOP
             ? link_loop
             : "a symbolic link to nothing (is its drive mounted?)";
}

// Whether phys lies inside the folder `outer` (or is it).
bool inside(const std::string &phys, const std::string &outer) {
  return outer == "/" || phys == outer ||
         (phys.size() > outer.size() &&
          phys.compare(0, outer.size(), outer) == 0 &&
          phys[outer.size()] == '/');
}

// Walks one folder: its audio files go to `found`, and out of `named`.
void walk(const folder_arg &folder, const std::vector<std::string> &extensions,
          named_files &named, std::vector<std::string> &found, bool *failed,
          const volatile sig_atomic_t *stop) {
  std::string root = folder.name;
  char *roots[] = {root.data(), nullptr};
  // Links are followed, as media scanners do; fts reports the loops.
  std::unique_ptr<FTS, int (*)(FTS *)> fts(
      fts_open(roots, FTS_LOGICAL | FTS_NOCHDIR, nullptr), fts_close);
  while (fts && *stop == 0) {
    errno = 0;
    const FTSENT *e = fts_read(fts.get());
    if (e == nullptr) {
      if (errno != 0)
        name_fault(failed, folder.name, error_text(errno));
      return;
    }
    const int info = e->fts_info;
    if (info == FTS_DC)
      name_fault(failed, e->fts_path,
                 "a folder loop: it leads back to a folder above it");
    else if (info == FTS_DNR || info == FTS_ERR || info == FTS_NS)
      name_fault(failed, e->fts_path,
                 e->fts_errno == ELOOP ? link_loop : error_text(e->fts_errno));
    else if (info == FTS_SLNONE)
      name_fault(failed, e->fts_path, broken_link(e->fts_path));
    else if (info == FTS_F &&
             std::find(extensions.begin(), extensions.end(),
                       extension_of(e->fts_name)) != extensions.end()) {
      named.erase({e->fts_statp->st_dev, e->fts_statp->st_ino});
      found.push_back(escape_path(e->fts_path));
    }
  }
  if (!fts)
    name_fault(failed, folder.name, error_text(errno));
}

} // namespace

std::string extension_of(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos ||
      path.find('/', dot) != std::string_view::npos)
    return "";
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return ext;
}

scan_result scan_arguments(const std::vector<std::string> &args,
                           const std::vector<std::string> &extensions,
                           const volatile sig_atomic_t *stop) {
  scan_result result;
  named_files named;
  std::vector<folder_arg> folders;
  for (const std::string &arg : args) {
    struct stat st {};
    struct stat lst {};
    const int err = stat(arg.c_str(), &st) != 0 ? errno : 0;
    const bool dir = err == 0 && S_ISDIR(st.st_mode);
    const std::string phys = dir ? real_path(arg) : "";
    std::string name = arg;
    while (name.size() > 1 && name.back() == '/')
      name.pop_back();
    result.failed = result.failed || arg.empty();
    if (arg.empty())
      say("an empty argument names no file or folder");
    else if (err != 0 && lstat(arg.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
      name_fault(&result.failed, arg, broken_link(arg.c_str()));
    else if (err != 0)
      name_fault(&result.failed, arg,
                 err == ENOENT ? "no such file or folder" : error_text(err));
    else if (dir && phys.empty())
      name_fault(&result.failed, arg, error_text(errno));
    else if (dir)
      folders.push_back({name, phys});
    else if (S_ISREG(st.st_mode))
      named.insert({{st.st_dev, st.st_ino}, arg});
    else
      name_fault(&result.failed, arg, "not a regular file or folder");
  }
  for (std::size_t i = 0; i < folders.size() && *stop == 0; i++) {
    bool skip = false;
    for (std::size_t j = 0; j < folders.size(); j++)
      skip = skip || (j != i && inside(folders[i].phys, folders[j].phys) &&
                      (folders[i].phys != folders[j].phys || j < i));
    if (!skip)
      walk(folders[i], extensions, named, result.paths, &result.failed, stop);
  }
  for (const auto &n : named)
    result.paths.push_back(escape_path(n.second));
  std::sort(result.paths.begin(), result.paths.end());
  result.paths.erase(std::unique(result.paths.begin(), result.paths.end()),
                     result.paths.end());
  return result;
}
