// Files made at test time for the worker's tests: a scratch folder, small PDFs written by a
// generator of our own, and media files made with ffmpeg.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::inspection_worker::testing {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallowbee-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    char* real = ::realpath(pattern.c_str(), nullptr);
    host_ = real;
    std::free(real);
  }
  ~Scratch() { std::filesystem::remove_all(host_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string host(const std::string& name) const { return host_ + "/" + name; }
  std::string windows(const std::string& name) const { return *platform::host_path_to_windows(host(name)); }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(host(name), std::ios::binary);
    out << bytes;
  }

  std::uint64_t size(const std::string& name) const { return std::filesystem::file_size(host(name)); }

 private:
  std::string host_;
};

// Runs ffmpeg quietly with `arguments`, writing the file at `host_path`; false when it fails.
inline bool run_ffmpeg(const std::string& arguments, const std::string& host_path) {
  const std::string command = "ffmpeg -nostdin -loglevel error -y " + arguments + " '" +
                              host_path + "' </dev/null >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

inline std::string bytes_of(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The media files of the tests, made once per build tree and then shared: ctest runs every
// test in a process of its own, and ffmpeg is slow to start. They are made in a folder of
// their own and moved into place whole, so a concurrent test never sees half of them.
inline std::optional<std::string> media_folder() {
  const std::string folder = TALLOWBEE_MEDIA_FIXTURES;
  const std::string complete = folder + "/complete";
  if (std::filesystem::exists(complete)) return folder;
  std::string making = folder + ".XXXXXX";
  if (!::mkdtemp(making.data())) return std::nullopt;
  const auto at = [&](const char* name) { return making + "/" + name; };
  const std::string tone = "-f lavfi -i sine=frequency=440:duration=";
  const std::string clip = "-f lavfi -i testsrc=size=64x48:duration=2:rate=10 ";
  const bool made =
      run_ffmpeg(tone + "1 -c:a pcm_s16le", at("tone.wav")) &&
      run_ffmpeg(tone + "2 -c:a libmp3lame -metadata title=Two -metadata artist=Second "
                        "-metadata album=Album2",
                 at("v2.mp3")) &&
      run_ffmpeg(tone + "2 -c:a libmp3lame -write_id3v1 1 -metadata title=One "
                        "-metadata artist=First -metadata album=Album1",
                 at("with-v1.mp3")) &&
      run_ffmpeg(tone + "2 -c:a libmp3lame -id3v2_version 0", at("plain.mp3")) &&
      run_ffmpeg(clip + "-pix_fmt yuv420p -metadata artist=Vid", at("clip.mp4")) &&
      run_ffmpeg(clip + "-c:v mpeg4 -metadata artist=Mk", at("clip.mkv"));
  if (made) {
    // An ID3v1 tag is the last 128 bytes of a file; the muxer writes one only beside ID3v2.
    const std::string with_v1 = bytes_of(at("with-v1.mp3"));
    const std::string v1_tag = with_v1.substr(with_v1.size() - 128);
    std::ofstream(at("v1.mp3"), std::ios::binary) << bytes_of(at("plain.mp3")) + v1_tag;
    std::ofstream(at("both.mp3"), std::ios::binary) << bytes_of(at("v2.mp3")) + v1_tag;
    std::ofstream(at("notes.mp3"), std::ios::binary) << "just some text, not audio at all\n";
    std::ofstream(at("complete"));
    // Another test may have been quicker; then its folder stays and this one goes.
    std::error_code ignored;
    std::filesystem::rename(making, folder, ignored);
  }
  std::filesystem::remove_all(making);
  if (std::filesystem::exists(complete)) return folder;
  return std::nullopt;
}

struct PdfPage {
  std::string width;  // points, as written in the media box
  std::string height;
  int rotate = 0;
};

// A well-formed PDF whose pages each show one red square, with a correct cross-reference
// table.
inline std::string make_pdf(const PdfPage& page, int pages = 1) {
  std::vector<std::string> objects;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  const std::string content = "1 0 0 rg 10 10 50 50 re f";
  for (int i = 0; i < pages; ++i) {
    std::string rotate = page.rotate ? " /Rotate " + std::to_string(page.rotate) : "";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + page.width + " " +
                      page.height + "]" + rotate + " /Contents " + std::to_string(4 + 2 * i) +
                      " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace tallowbee::inspection_worker::testing
