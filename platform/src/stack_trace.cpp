/*
 * Collects what is needed to resolve a stack trace later: raw code addresses of the calling
 * thread, and the name, address range and build id of each loaded module that has a file name. The
 * loader calls add_module once per object, and the list being filled travels through the
 * callback's data pointer. An address can then be matched to the module whose range holds it.
 */
#include "tallowbee/platform/stack_trace.h"

#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace tallowbee::platform {
namespace {

std::string file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The program's own entry has no name in the loader's list; its file is /proc/self/exe.
std::string program_file_name() {
  // readlink adds no terminator, so the returned length marks the end of the text. A failure gives
  // an empty name.
  std::array<char, 4096> target{};
  const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size() - 1);
  return length > 0 ? file_name_of(std::string_view(target.data(), static_cast<std::size_t>(length)))
                    : std::string();
}

// Rounds up to a multiple of 4, the padding of note names and contents: 5 becomes 8, 4 stays 4.
std::size_t aligned4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

std::vector<std::uint8_t> build_id_of(const dl_phdr_info& info) {
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info.dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    const auto* at = reinterpret_cast<const std::uint8_t*>(info.dlpi_addr + header.p_vaddr);
    const std::uint8_t* end = at + header.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      // Copied out so that the header can be read whatever its alignment.
      std::memcpy(&note, at, sizeof note);
      const std::uint8_t* name = at + sizeof note;
      const std::uint8_t* desc = name + aligned4(note.n_namesz);
      // A note running past its segment ends the scan of that segment only; later note segments
      // are still tried.
      if (desc + note.n_descsz > end) break;
      // The name size of 4 counts the terminating zero, which memcmp compares too.
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        return {desc, desc + note.n_descsz};
      }
      at = desc + aligned4(note.n_descsz);
    }
  }
  return {};
}

int add_module(dl_phdr_info* info, std::size_t, void* data) {
  auto& modules = *static_cast<std::vector<LoadedModule>*>(data);
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    low = std::min<std::uintptr_t>(low, header.p_vaddr);
    high = std::max<std::uintptr_t>(high, header.p_vaddr + header.p_memsz);
  }
  // Without a loadable segment, low and high keep their starting values and the object is skipped.
  // Returning 0 matters: any other value would stop dl_iterate_phdr early.
  if (high <= low) return 0;
  const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
  LoadedModule module;
  module.file_name = modules.empty() && path.empty() ? program_file_name() : file_name_of(path);
  // Segment addresses are relative to the load address. Segments at 0 and at 0x3000 with 0x500
  // bytes give a size of 0x3500, gaps included.
  module.base = info->dlpi_addr + low;
  module.size = high - low;
  module.build_id = build_id_of(*info);
  // The kernel's own page of system calls has no file and tells a report nothing.
  if (!module.file_name.empty()) modules.push_back(std::move(module));
  return 0;
}

}  // namespace

std::vector<std::uintptr_t> current_stack_addresses(std::size_t skip, std::size_t max_frames) {
  std::vector<void*> frames(skip + max_frames + 1);
  const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::vector<std::uintptr_t> out;
  // Frame 0 is this function itself, hence the extra 1 here and in the buffer size: a skip of 2
  // starts at frame 3.
  for (int i = static_cast<int>(skip) + 1; i < count && out.size() < max_frames; ++i) {
    out.push_back(reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(i)]));
  }
  return out;
}

std::vector<LoadedModule> loaded_modules() {
  std::vector<LoadedModule> modules;
  ::dl_iterate_phdr(add_module, &modules);
  return modules;
}

}  // namespace tallowbee::platform
