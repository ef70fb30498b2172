/*
 * Serves the embedded page: a path is looked up in the asset table, an unknown one falls back to
 * the index document, and the stored Brotli data is decompressed in full. An empty ServedAsset
 * means that neither was found or that decompression failed.
 */
#include "tallowbee/shell/assets.h"

#include <brotli/decode.h>

namespace tallowbee::shell {

std::string_view request_path(std::string_view target) {
  const std::size_t end = target.find_first_of("?#");
  return end == std::string_view::npos ? target : target.substr(0, end);
}

bool brotli_decompress(std::string_view compressed, std::string& out) {
  out.clear();
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return false;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[16384];
  // Each pass empties up to 16 KiB into the string. All the input is supplied at once, so a
  // request for more input means truncated data and ends the loop as a failure.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Bytes left over after a complete stream also count as failure.
  return result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
}

ServedAsset serve_asset(const AssetTable& table, std::string_view path) {
  const EmbeddedAsset* asset = table.find(path);
  if (asset == nullptr) asset = table.find("/index.html");
  if (asset == nullptr) return {};
  ServedAsset served{std::string(asset->key), std::string(asset->mime), {}, false};
  // Returns a fresh empty answer, because a failed decompression can leave part of the body
  // behind.
  if (!brotli_decompress(asset->brotli, served.body)) return {};
  served.html = served.mime.starts_with("text/html");
  return served;
}

}  // namespace tallowbee::shell
