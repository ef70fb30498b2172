// The page's built files, embedded in the program at build time: each stored as one brotli
// stream under its URL path, with the SHA-256 hashes of the scripts for the policy's
// script-src. The build generates the table and a perfect hash over its keys, so a lookup
// costs one hash and one comparison. Serving answers any path that is not an asset, an
// unknown "/assets/..." included, with "/index.html", so the page's routes survive a reload.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowbee::shell {

struct EmbeddedAsset {
  std::string_view key;   // "/index.html", "/assets/index-3f2a.js"
  std::string_view mime;  // "text/html", "text/javascript"
  std::string_view brotli;  // one brotli stream
};

struct AssetTable {
  std::span<const EmbeddedAsset> entries;  // in byte order of the keys
  // "'sha256-<base64>'" of every script, in byte order of the script keys.
  std::span<const std::string_view> script_hashes;
  // The inline-script hashes of "/index.html" (it has none).
  std::span<const std::string_view> index_inline_hashes;
  const EmbeddedAsset* (*lookup)(std::string_view key) = nullptr;

  const EmbeddedAsset* find(std::string_view key) const { return lookup ? lookup(key) : nullptr; }
};

// The page's own build, and a tiny page of the shell's tests.
const AssetTable& page_assets();
const AssetTable& fixture_assets();

struct ServedAsset {
  std::string key;  // the asset that answered: the one asked for, or "/index.html"
  std::string mime;
  std::string body;  // uncompressed
  bool html = false;  // a document, which is served under the policy
};

// The request path without query or fragment.
std::string_view request_path(std::string_view target);

// The asset for a request path, or "/index.html"; an empty body and key when even that is
// missing or a stream is damaged.
ServedAsset serve_asset(const AssetTable& table, std::string_view path);

// Uncompresses one brotli stream; false when it is damaged.
bool brotli_decompress(std::string_view compressed, std::string& out);

}  // namespace tallowbee::shell
