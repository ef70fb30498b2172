/*
 * Names threads for the kernel and for the program, counts usable processors, and runs work on a
 * thread with a chosen stack size. The kernel gets a shortened name, while the full one is kept in
 * a thread-local entry and in a registry keyed by thread id. The registry is shared between
 * threads and guarded by its mutex; the thread-local entry removes its row when the thread ends.
 */
#include "tallowbee/platform/thread_name.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace tallowbee::platform {
namespace {

// In bytes: Linux allows 16 including the terminator, and pthread_setname_np refuses longer names.
constexpr size_t kKernelLimit = 15;
constexpr size_t kTailLimit = 6;

struct Registry {
  std::mutex mutex;
  std::unordered_map<int, std::string> names;
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: threads may outlive main
  return *instance;
}

// Removes the thread's entry when the thread ends.
struct ThreadEntry {
  int tid = 0;
  std::string name;
  ~ThreadEntry() {
    // A zero id means the thread was never named. Otherwise the row has to go, since the kernel
    // may give the same id to a later thread.
    if (tid == 0) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.names.erase(tid);
  }
};

thread_local ThreadEntry current;

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest prefix of at most `limit` bytes that ends on a code point boundary.
std::string_view head_within(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  // s[cut] is the first byte left out; if it continues a character, the cut moves back to that
  // character's start, so a two-byte letter is dropped whole.
  size_t cut = limit;
  while (cut > 0 && is_continuation(s[cut])) --cut;
  return s.substr(0, cut);
}

// The shortest suffix of at most `limit` bytes that starts on a code point boundary.
std::string_view tail_within(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t start = s.size() - limit;
  while (start < s.size() && is_continuation(s[start])) ++start;
  return s.substr(start);
}

}  // namespace

// Names that fit after the prefix is shortened are returned whole. "tallowbee-enumeration-12"
// becomes "tb-enumeration-12", 17 bytes; the tail "12" leaves 12 for the head, giving
// "tb-enumerati-12". "tallowbee-directory-watcher" ends in a word and becomes "tb-directory-wa".
std::string kernel_thread_name(std::string_view full_name) {
  std::string name;
  if (full_name.starts_with("tallowbee-")) {
    name = "tb-";
    name.append(full_name.substr(10));
  } else {
    name.assign(full_name);
  }
  if (name.size() <= kKernelLimit) return name;

  // The last part is kept when it tells threads apart (a number, a drive root); a
  // plain word such as "watcher" is simply cut.
  const size_t dash = name.rfind('-');
  std::string_view tail =
      dash == std::string::npos ? std::string_view{} : std::string_view(name).substr(dash + 1);
  const bool is_word = std::all_of(tail.begin(), tail.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (tail.empty() || is_word) return std::string(head_within(name, kKernelLimit));
  tail = tail_within(tail, kTailLimit);
  std::string_view head = head_within(name, kKernelLimit - tail.size() - 1);
  while (head.ends_with('-')) head.remove_suffix(1);
  std::string out(head);
  out.push_back('-');
  out.append(tail);
  return out;
}

void set_current_thread_name(std::string_view full_name) {
  const std::string short_name = kernel_thread_name(full_name);
  pthread_setname_np(pthread_self(), short_name.c_str());
  // The id is fetched once, so renaming a thread replaces its row instead of adding another.
  if (current.tid == 0) current.tid = static_cast<int>(::syscall(SYS_gettid));
  current.name.assign(full_name);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.names[current.tid] = current.name;
}

std::string current_thread_name() {
  // Needs no lock, as only the owning thread touches its entry; empty for a thread not named here.
  return current.name;
}

std::vector<NamedThread> named_threads() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<NamedThread> out;
  out.reserve(r.names.size());
  for (const auto& [tid, name] : r.names) out.push_back({tid, name});
  return out;
}

std::optional<size_t> available_processor_count() {
  // A machine with more processors than the fixed set holds needs a larger set.
  for (size_t processors = CPU_SETSIZE; processors <= (size_t{1} << 16); processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (set == nullptr) return std::nullopt;
    const size_t bytes = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(bytes, set);
    const int result = sched_getaffinity(0, bytes, set);
    // Saved before CPU_FREE, which could change errno. EINVAL means the set was too small for the
    // kernel, so the loop doubles it, from 1024 up to 65536 processors.
    const int error = errno;
    const int count = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (result == 0) return count > 0 ? std::optional<size_t>(count) : std::nullopt;
    if (error != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

std::expected<void, HostError> run_on_thread_with_stack(std::size_t stack_bytes,
                                                        std::function<void()> work) {
  pthread_attr_t attributes;
  // The pthread calls return their error code instead of setting errno.
  if (int error = pthread_attr_init(&attributes); error != 0) {
    return std::unexpected(HostError::from_errno(error, "pthread_attr_init"));
  }
  if (int error = pthread_attr_setstacksize(&attributes, stack_bytes); error != 0) {
    pthread_attr_destroy(&attributes);
    return std::unexpected(HostError::from_errno(error, "pthread_attr_setstacksize"));
  }
  pthread_t thread;
  const auto start = [](void* argument) -> void* {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
  };
  // The new thread uses `work` through a pointer into this call's frame, which stays valid because
  // of the join below. An exception leaving `work` would end the program, as nothing on that
  // thread catches it.
  const int error = pthread_create(&thread, &attributes, start, &work);
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(HostError::from_errno(error, "pthread_create"));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace tallowbee::platform
