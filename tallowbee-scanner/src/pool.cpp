#include "tallowbee/scanner/pool.h"

#include <algorithm>
#include <system_error>

#include "tallowbee/platform/thread_name.h"

namespace tallowbee::scanner {

std::expected<std::shared_ptr<WorkerPool>, std::string> WorkerPool::create(
    std::size_t threads, std::string name_prefix) {
  std::shared_ptr<WorkerPool> pool(new WorkerPool());
  pool->threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      pool->threads_.emplace_back(&WorkerPool::serve, pool->queue_,
                                  name_prefix + std::to_string(i));
    }
  } catch (const std::system_error& e) {
    // The destructor stops and joins the threads that did start.
    return std::unexpected(std::string(e.what()));
  }
  return pool;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->ready.notify_all();
  for (auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // the last owner let go on a pool thread; it drains and ends by itself
    } else if (t.joinable()) {
      t.join();
    }
  }
}

void WorkerPool::spawn(Job job) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
    queue_->waiting.store(queue_->jobs.size(), std::memory_order_relaxed);
  }
  queue_->ready.notify_one();
}

void WorkerPool::serve(std::shared_ptr<Queue> queue, std::string name) {
  platform::set_current_thread_name(name);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
      if (queue->jobs.empty()) return;
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
      queue->waiting.store(queue->jobs.size(), std::memory_order_relaxed);
    }
    try {
      job();
    } catch (...) {
      // A job reports its own faults; this only keeps the thread and the process alive.
    }
  }
}

std::size_t scan_pool_size(std::optional<std::size_t> processors) {
  if (!processors || *processors <= 2) return 1;
  return std::min<std::size_t>(*processors - 2, 8);
}

}  // namespace tallowbee::scanner
