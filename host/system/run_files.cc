#include "host/system/run_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace host {
namespace {

struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;  // resolved, for a file yet to be made

  bool operator==(const Identity& other) const {
    if (exists != other.exists) return false;
    return exists ? device == other.device && inode == other.inode : path == other.path;
  }
};

// Where a path that does not exist yet will be made: a dangling symlink
// makes its target.
std::string ResolveMissing(std::string path) {
  namespace fs = std::filesystem;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    const fs::path to(std::string(target, static_cast<size_t>(n)));
    path = to.is_absolute() ? to.string() : (fs::path(path).parent_path() / to).string();
  }
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path : resolved.string();
}

// Nothing for a character device or a file that cannot be looked at (its
// opening reports that).
std::optional<Identity> IdentityOf(const RunFile& file) {
  struct stat st {};
  const int got = file.fd >= 0 ? fstat(file.fd, &st) : stat(file.path.c_str(), &st);
  Identity id;
  if (got == 0) {
    if (S_ISCHR(st.st_mode)) return std::nullopt;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
  }
  if (file.fd >= 0 || errno != ENOENT) return std::nullopt;
  id.path = ResolveMissing(file.path);
  return id;
}

}  // namespace

std::string CheckOutputsApart(const std::vector<RunFile>& inputs,
                              const std::vector<RunFile>& outputs) {
  std::vector<std::pair<const RunFile*, Identity>> known;
  for (const RunFile& input : inputs) {
    if (auto id = IdentityOf(input)) known.emplace_back(&input, *id);
  }
  for (const RunFile& output : outputs) {
    const std::optional<Identity> id = IdentityOf(output);
    if (!id) continue;
    for (const auto& [other, otherId] : known) {
      // How the standard streams share files is the caller's arrangement.
      if (output.fd >= 0 && other->fd >= 0) continue;
      if (otherId == *id) return output.what + " is the same file as " + other->what;
    }
    known.emplace_back(&output, *id);
  }
  return "";
}

std::string CheckFsRoot(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? "" : "--fs-root " + path + " is not a folder";
  }
  if (errno != ENOENT) return "--fs-root " + path + ": " + std::strerror(errno);
  // It is made when first used: the folder it goes into must be there.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::filesystem::path parent = std::filesystem::path(trimmed).parent_path();
  if (stat(parent.empty() ? "." : parent.c_str(), &st) != 0) {
    return "--fs-root " + path + ": " + std::strerror(errno);
  }
  return S_ISDIR(st.st_mode) ? "" : "--fs-root " + path + ": " + std::strerror(ENOTDIR);
}

}  // namespace host
