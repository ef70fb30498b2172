// The scanner's fixed pool of worker threads: exactly the number of threads asked for,
// each named "<prefix><index>", serving jobs in the order they were spawned. Jobs
// report their own results; the pool only guarantees that a job's escaping exception
// never ends the process. Joining happens when the last owner drops the pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tallowbee::scanner {

class WorkerPool {
 public:
  using Job = std::function<void()>;

  // The pool's error is the platform's text for the thread that could not be started.
  static std::expected<std::shared_ptr<WorkerPool>, std::string> create(std::size_t threads,
                                                                        std::string name_prefix);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  std::size_t thread_count() const { return threads_.size(); }
  void spawn(Job job);
  // Jobs spawned that no thread has taken yet.
  std::size_t waiting_jobs() const { return queue_->waiting.load(std::memory_order_relaxed); }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> jobs;
    std::atomic<std::size_t> waiting{0};  // jobs.size(), read without the lock
    bool stopping = false;
  };
  WorkerPool() = default;
  static void serve(std::shared_ptr<Queue> queue, std::string name);

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::vector<std::thread> threads_;
};

// Processors available to this process (its affinity), or nothing when unknown.
std::optional<std::size_t> available_processors();

// min(n - 2, 8), and 1 when n is unknown or at most 2.
std::size_t scan_pool_size(std::optional<std::size_t> processors);

}  // namespace tallowbee::scanner
