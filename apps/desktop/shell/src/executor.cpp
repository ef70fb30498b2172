/*
 * Runs posted tasks on threads of its own: SerialExecutor one at a time in posting order,
 * TaskRuntime on two pools, so that blocking tasks do not occupy the ordinary workers. Both
 * destructors wait for the work already queued.
 */
#include "tallowbee/shell/executor.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "tallowbee/platform/thread_name.h"

namespace tallowbee::shell {

// The thread uses the other members at once, so they must be declared before thread_.
SerialExecutor::SerialExecutor(std::string thread_name)
    : thread_([this, name = std::move(thread_name)] { loop(name); }) {}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  posted_.notify_all();
  thread_.join();
}

void SerialExecutor::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  posted_.notify_one();
}

void SerialExecutor::loop(const std::string& name) {
  platform::set_current_thread_name(name);
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Empty after the wait means stopping; work still queued at that moment is run first.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without the lock, so a task may itself post more work.
    work();
  }
}

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t blocking_workers)
    : workers_(std::make_unique<boost::asio::thread_pool>(workers)),
      blocking_(std::make_unique<boost::asio::thread_pool>(blocking_workers)) {}

TaskRuntime::~TaskRuntime() {
  // Drained first, so that its last tasks can still hand work to the blocking pool.
  workers_->join();
  blocking_->join();
}

void TaskRuntime::spawn(std::function<void()> task) {
  boost::asio::post(*workers_, std::move(task));
}

void TaskRuntime::spawn_blocking(std::function<void()> task) {
  boost::asio::post(*blocking_, std::move(task));
}

}  // namespace tallowbee::shell
