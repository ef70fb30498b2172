// The calling thread's stack as return addresses, and the loaded code modules those addresses
// fall in, for the stack trace a crash report carries. Modules are named by their file name
// only: the folders a program or library was loaded from are the user's, not the report's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tallowbee::platform {

// Up to `max_frames` return addresses of the calling thread, innermost first, leaving out the
// `skip` innermost frames below the caller (this function's own frame is never listed).
std::vector<std::uintptr_t> current_stack_addresses(std::size_t skip, std::size_t max_frames);

struct LoadedModule {
  std::string file_name;   // the file's name without its folder
  std::uintptr_t base = 0;  // the address its image is loaded at
  std::uintptr_t size = 0;  // the length of its loaded image
  std::vector<std::uint8_t> build_id;  // the linker's build identifier; empty when it has none
};

// Every code module loaded in the process: the program first, then its libraries.
std::vector<LoadedModule> loaded_modules();

}  // namespace tallowbee::platform
