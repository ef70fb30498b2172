// The GTK main loop as the window's code reaches it from any thread: work posted to run there
// later, or run there and waited for. GTK and WebKit objects are touched only on that loop.
#pragma once

#include <functional>
#include <future>
#include <string>

namespace tallowbee::shell {

bool on_main_thread();

// Runs `work` on the main loop later.
void post_to_main(std::function<void()> work);

// Runs `work` on the main loop and waits for it; directly when already there.
template <class F>
auto on_main(F work) -> decltype(work()) {
  if (on_main_thread()) return work();
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  post_to_main([&task] { task(); });
  return result.get();
}

// The Windows path of a file URI that GTK hands over (a chooser's answer, a drop), or empty
// when it names no host file.
std::string windows_path_of_uri(const char* uri);

}  // namespace tallowbee::shell
