// Writes the page's built files as a C++ asset table: every file of a folder under its URL
// path, compressed as one brotli stream, with the SHA-256 hash of every script and a perfect
// hash over the keys. The output is rewritten only when the files changed since the last run.
//
//   tallowbee-embed-assets FUNCTION FOLDER OUT.cpp
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string content;
};

std::string mime_of(const std::string& key) {
  const std::string ext = fs::path(key).extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

bool is_script(const std::string& key) {
  const std::string ext = fs::path(key).extension().string();
  return ext == ".js" || ext == ".mjs";
}

std::uint32_t key_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = 2166136261u ^ seed;
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  return h ^ (h >> 15);
}

std::string literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\%03o", c);
    out += escaped;
    if (++column == 32) {
      out += "\"\n    \"";
      column = 0;
    }
  }
  return out + "\"";
}

std::string compress(const std::string& content) {
  std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::fprintf(stderr, "brotli failed\n");
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string script_hash(const std::string& content) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// Shown when the page has not been built: the program still starts and says what is missing.
constexpr std::string_view kUnbuiltPage =
    "<!doctype html><html lang=\"en\" class=\"dark\"><head><meta charset=\"UTF-8\">"
    "<title>Tallowbee</title></head><body><div id=\"root\">The page of this build is missing: "
    "run npm run build in apps/desktop/ui and build again.</div></body></html>";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tallowbee-embed-assets FUNCTION FOLDER OUT.cpp\n");
    return 2;
  }
  const std::string function = argv[1];
  const fs::path folder = argv[2];
  const fs::path out_path = argv[3];

  std::vector<fs::path> paths;
  std::error_code ec;
  if (fs::is_regular_file(folder / "index.html", ec)) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) paths.push_back(entry.path());
    }
  }
  std::sort(paths.begin(), paths.end());

  std::ostringstream fingerprint;
  fingerprint << "// inputs:";
  for (const auto& p : paths) {
    fingerprint << ' ' << fs::relative(p, folder).generic_string() << ':' << fs::file_size(p) << ':'
                << fs::last_write_time(p).time_since_epoch().count();
  }
  fingerprint << '\n';
  {
    std::ifstream existing(out_path);
    std::string first;
    if (std::getline(existing, first) && first + "\n" == fingerprint.str()) return 0;
  }

  if (sodium_init() < 0) return 1;
  std::vector<File> files;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    files.push_back({"/" + fs::relative(p, folder).generic_string(),
                     std::string(std::istreambuf_iterator<char>(in), {})});
  }
  if (files.empty()) files.push_back({"/index.html", std::string(kUnbuiltPage)});
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  std::size_t slots = 1;
  while (slots < files.size() * 2) slots *= 2;
  std::uint32_t seed = 0;
  std::vector<int> table;
  for (;; ++seed) {
    table.assign(slots, -1);
    bool clash = false;
    for (std::size_t i = 0; i < files.size() && !clash; ++i) {
      int& slot = table[key_hash(files[i].key, seed) & (slots - 1)];
      clash = slot != -1;
      slot = static_cast<int>(i);
    }
    if (!clash) break;
  }

  std::ostringstream out;
  out << fingerprint.str();
  out << "// Generated by tallowbee-embed-assets; do not edit.\n";
  out << "#include \"tallowbee/shell/assets.h\"\n\nnamespace tallowbee::shell {\nnamespace {\n\n";
  out << "using namespace std::string_view_literals;\n\n";
  out << "constexpr EmbeddedAsset kEntries[] = {\n";
  for (const File& f : files) {
    out << "  {\"" << f.key << "\", \"" << mime_of(f.key) << "\",\n    " << literal(compress(f.content))
        << "sv},\n";
  }
  out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  std::size_t scripts = 0;
  for (const File& f : files) {
    if (!is_script(f.key)) continue;
    out << "  \"" << script_hash(f.content) << "\",\n";
    ++scripts;
  }
  if (scripts == 0) out << "  \"\",\n";
  out << "};\n\nconstexpr int kSlots[] = {";
  for (std::size_t i = 0; i < table.size(); ++i) out << (i ? ", " : "") << table[i];
  out << "};\n\n";
  out << "const EmbeddedAsset* lookup(std::string_view key) {\n"
         "  std::uint32_t h = 2166136261u ^ " << seed << "u;\n"
         "  for (unsigned char c : key) h = (h ^ c) * 16777619u;\n"
         "  h ^= h >> 15;\n"
         "  const int slot = kSlots[h & " << (slots - 1) << "u];\n"
         "  if (slot < 0 || kEntries[slot].key != key) return nullptr;\n"
         "  return &kEntries[slot];\n}\n\n";
  out << "constexpr AssetTable kTable{kEntries, std::span(kScriptHashes, " << scripts
      << "), {}, &lookup};\n\n}  // namespace\n\n";
  out << "const AssetTable& " << function << "() { return kTable; }\n\n}  // namespace tallowbee::shell\n";

  fs::create_directories(out_path.parent_path());
  std::ofstream(out_path, std::ios::binary) << out.str();
  return 0;
}
