#include "tallowbee/platform/host_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "tallowbee/platform/mount_table.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::platform {
namespace {

std::optional<std::string> home_host_path() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home);
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

std::expected<std::string, HostError> program_host_path() {
  std::string buffer(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(HostError::from_errno(errno, "readlink"));
  if (n == 0 || static_cast<size_t>(n) >= buffer.size()) {
    return std::unexpected(HostError::from_errno(ENAMETOOLONG, "readlink"));
  }
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

std::optional<std::string> program_folder_host_path() {
  auto program = program_host_path();
  if (!program) return std::nullopt;
  const std::string& buffer = *program;
  const size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

std::optional<std::string> to_windows(const std::optional<std::string>& host) {
  if (!host) return std::nullopt;
  auto mapped = host_path_to_windows(*host);
  if (!mapped) return std::nullopt;
  return std::move(*mapped);
}

bool below_any(std::string_view host_path, std::initializer_list<std::string_view> trees) {
  for (std::string_view tree : trees) {
    if (host_path == tree || (host_path.starts_with(tree) && host_path.size() > tree.size() &&
                              host_path[tree.size()] == '/')) {
      return true;
    }
  }
  return false;
}

void add(std::vector<std::string>& out, const std::string& host_path) {
  auto mapped = host_path_to_windows(host_path);
  if (!mapped) return;
  for (const std::string& present : out) {
    if (present == *mapped) return;
  }
  out.push_back(std::move(*mapped));
}

// The folder by its real path, when it exists. A scan root is resolved through links and
// nothing below it is followed, so a scanned item only ever matches a folder's real path.
std::optional<std::string> real_path_of(const std::string& host_path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(host_path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// A folder given through a link is protected both as given and where the scan shows it.
void add_with_real_path(std::vector<std::string>& out, const std::string& host_path) {
  add(out, host_path);
  if (auto real = real_path_of(host_path)) add(out, *real);
}

}  // namespace

std::expected<std::string, HostError> running_program_path() {
  auto host = program_host_path();
  if (!host) return std::unexpected(host.error());
  auto mapped = host_path_to_windows(*host);
  if (!mapped) return std::unexpected(mapped.error().host_error());
  return std::move(*mapped);
}

std::optional<std::string> home_folder() { return to_windows(home_host_path()); }

std::optional<std::string> per_user_data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return to_windows(std::string(xdg));
  }
  auto home = home_host_path();
  if (!home) return std::nullopt;
  while (home->size() > 1 && home->back() == '/') home->pop_back();
  return to_windows((*home == "/" ? std::string() : *home) + "/.local/share");
}

HostFolders read_host_folders() {
  HostFolders folders;
  const auto home = home_host_path();
  // The profile rules match items of a scan, which shows a home reached through a link by
  // its real path.
  folders.user_profile_folder = to_windows(home ? real_path_of(*home).value_or(*home) : home);
  folders.install_folder = to_windows(program_folder_host_path());

  auto& trees = folders.protected_subtrees;
  for (const char* tree : {"/bin", "/sbin"}) add(trees, tree);
  // A subtree rule holds no wildcard: the lib folders are listed as they exist.
  for (const char* lib : {"/lib", "/lib32", "/lib64", "/libx32"}) {
    struct stat st;
    if (lstat(lib, &st) == 0) add(trees, lib);
  }
  for (const char* tree :
       {"/usr", "/etc", "/boot", "/dev", "/proc", "/sys", "/run", "/var/lib", "/snap", "/root"}) {
    add(trees, tree);
  }

  // The trash of the home folder ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash).
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && data_home[0] == '/') {
    add_with_real_path(trees, std::string(data_home) + "/Trash");
  }
  if (home) add_with_real_path(trees, *home + "/.local/share/Trash");

  // The trash roots of every volume; nothing is asked of the volumes themselves, so a
  // dead network mount cannot stall the rules.
  if (auto mounts = read_mount_table()) {
    const std::string uid_suffix = "/.Trash-" + std::to_string(geteuid());
    for (const MountEntry& mount : *mounts) {
      // libmount counts an overlay as pseudo; the root is kept whatever it is.
      if (mount.host_mount_point != "/" && mount.pseudo) continue;
      if (below_any(mount.host_mount_point, {"/proc", "/sys", "/dev"})) continue;
      const std::string base = mount.host_mount_point == "/" ? "" : mount.host_mount_point;
      add(trees, base + uid_suffix);
      add(trees, base + "/.Trash");
    }
  }
  return folders;
}

}  // namespace tallowbee::platform
