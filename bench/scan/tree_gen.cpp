// Writes the synthetic tree the scan benchmark is measured on: by default a million
// files in about 74,000 folders, 6 to 10 levels deep, with hard links, symbolic links
// and sparse files. The same seed gives the same tree, so anyone can reproduce the
// figures. Most files get a length without data (sparse), so the tree costs little
// disk space.
//
//   tallowbee-scan-tree-gen DIR [--files N] [--folders N] [--seed N]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path root;
  std::uint64_t files = 1'000'000;
  std::uint64_t folders = 74'000;
  std::uint64_t seed = 42;
};

bool parse(int argc, char** argv, Options& options) {
  if (argc < 2) return false;
  options.root = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::uint64_t value = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--files") {
      options.files = value;
    } else if (flag == "--folders") {
      options.folders = value;
    } else if (flag == "--seed") {
      options.seed = value;
    } else {
      return false;
    }
  }
  return options.folders > 0;
}

const char* const kExtensions[] = {".txt", ".jpg", ".png", ".log", ".json", ".cpp", ".h",
                                   ".mp3", ".pdf", ".dat", ".html", ".js", ".o", ".so"};
const char* const kStems[] = {"report", "image", "photo", "notes", "config", "module",
                              "index", "track", "backup", "cache", "data", "draft", "build"};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: tallowbee-scan-tree-gen DIR [--files N] [--folders N] [--seed N]\n");
    return 2;
  }
  if (fs::exists(options.root) && !fs::is_empty(options.root)) {
    std::fprintf(stderr, "%s exists and is not empty\n", options.root.c_str());
    return 1;
  }
  std::mt19937_64 random(options.seed);
  auto below = [&](std::uint64_t n) { return n == 0 ? 0 : random() % n; };

  // Folders: grown level by level so the depth stays between 6 and 10.
  std::vector<fs::path> folders{options.root};
  std::vector<int> depth{0};
  fs::create_directories(options.root);
  std::size_t parent = 0;
  while (folders.size() < options.folders) {
    // Prefer deep parents once the top levels are there; cap the depth at 10.
    std::size_t pick = folders.size() < 200 ? parent++ % folders.size()
                                            : folders.size() / 3 + below(folders.size() - folders.size() / 3);
    if (depth[pick] >= 10) pick = below(folders.size());
    if (depth[pick] >= 10) continue;
    char name[48];
    std::snprintf(name, sizeof name, "%s_%05zu", kStems[below(std::size(kStems))], folders.size());
    folders.push_back(folders[pick] / name);
    depth.push_back(depth[pick] + 1);
    fs::create_directory(folders.back());
  }

  std::vector<fs::path> plain_files;
  plain_files.reserve(options.files / 50);
  std::uint64_t hard_links = 0, symlinks = 0, sparse = 0, written = 0;
  std::string content(4096, 'x');
  for (std::uint64_t i = 0; i < options.files; ++i) {
    const fs::path& folder = folders[below(folders.size())];
    char name[64];
    std::snprintf(name, sizeof name, "%s_%07llu%s", kStems[below(std::size(kStems))],
                  static_cast<unsigned long long>(i), kExtensions[below(std::size(kExtensions))]);
    fs::path path = folder / name;
    std::uint64_t roll = below(1000);
    if (roll < 10 && !plain_files.empty()) {  // 1 %: a hard link to a file elsewhere
      fs::create_hard_link(plain_files[below(plain_files.size())], path);
      ++hard_links;
    } else if (roll < 15) {  // 0.5 %: a symbolic link to a folder
      fs::create_directory_symlink(folders[below(folders.size())], path);
      ++symlinks;
    } else if (roll < 300) {  // 28.5 %: a little real data
      std::ofstream(path, std::ios::binary).write(content.data(), 1 + below(content.size()));
      if (plain_files.size() < plain_files.capacity()) plain_files.push_back(path);
      ++written;
    } else {  // the rest: a length without data
      { std::ofstream create(path); }
      fs::resize_file(path, below(1 << 20));
      ++sparse;
    }
  }
  std::printf("folders %zu, entries %llu (written %llu, sparse %llu, hard links %llu, symbolic links %llu)\n",
              folders.size(), static_cast<unsigned long long>(options.files),
              static_cast<unsigned long long>(written), static_cast<unsigned long long>(sparse),
              static_cast<unsigned long long>(hard_links), static_cast<unsigned long long>(symlinks));
  return 0;
}
