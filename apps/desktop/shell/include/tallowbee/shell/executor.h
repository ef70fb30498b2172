// Where command bodies run. The synchronous commands run one after another on one serial
// thread, never on the GTK main thread: several wait without limit for the back end's lock,
// which a deletion holds throughout, and on the main thread that would freeze painting and
// channel delivery. The other commands run as tasks on a worker pool, with a second pool for
// bodies that block on the disk or a child process.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace boost::asio {
class thread_pool;
}

namespace tallowbee::shell {

class SerialExecutor {
 public:
  explicit SerialExecutor(std::string thread_name);
  ~SerialExecutor();  // runs what was posted, then ends the thread
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  void post(std::function<void()> work);
  bool on_this_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void loop(const std::string& name);

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

class TaskRuntime {
 public:
  TaskRuntime(std::size_t workers, std::size_t blocking_workers);
  ~TaskRuntime();  // waits for the tasks that were spawned
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

 private:
  std::unique_ptr<boost::asio::thread_pool> workers_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;
};

}  // namespace tallowbee::shell
