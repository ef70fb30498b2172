/*
 * Starts scans and delivers their results. Each start creates a cancel flag, an outcome channel
 * and a progress channel, then hands their sending ends to a detached coordinator thread while the
 * caller gets a ScanHandle with the receiving ends. The coordinator waits for a slot if the scan
 * needs one, runs the scan on the shared pool, and sends one outcome whether the scan succeeds,
 * fails or is cancelled. The live state and the progress reporter are shared between both sides.
 */
#include "tallowbee/scanner/manager.h"

#include <system_error>
#include <thread>

#include "scan_run.h"
#include "tallowbee/platform/thread_name.h"

namespace tallowbee::scanner {

// ---------------------------------------------------------------------------------------
// Options, failures, handle

ScanOptions ScanOptions::with_risk_rules(storage::RiskRules rules) && {
  risk_rules = std::move(rules);
  return std::move(*this);
}

// Carries over just the volume serial and the risk rules; every other option starts from its
// default, so a new option that a subpath scan needs must be copied here.
ScanOptions ScanOptions::for_subpath(const ScanOptions& base, std::string_view path) {
  ScanOptions options;
  options.expected_volume_serial = base.expected_volume_serial;
  options.root = std::string(path);
  options.risk_rules = base.risk_rules;
  return options;
}

std::string ScanFailure::message() const {
  return "Scan " + std::to_string(id) + " failed at " + path + ": " + reason;
}

ScanHandle::ScanHandle(Receiver<ScanOutcome> outcome, Receiver<ProgressSnapshot> progress,
                       LiveScan live, std::shared_ptr<std::atomic<bool>> cancel, ScanId id)
    : outcome_(std::move(outcome)),
      progress_(std::move(progress)),
      live_(std::move(live)),
      cancel_(std::move(cancel)),
      id_(id) {}

ScanOutcome ScanHandle::wait() && {
  // An empty receive means the sender went away without an outcome, which is turned into a failure
  // so the caller always gets an answer.
  if (auto outcome = outcome_.recv()) return std::move(*outcome);
  return ScanFailure{id_, "", ScanState::Failed, std::string(kWorkerStoppedText)};
}

namespace detail {

ScanFailure failure(ScanId id, std::string path, ScanState status, std::string_view message) {
  return ScanFailure{id, std::move(path), status, std::string(message)};
}

ScanFailure cancelled_at(ScanId id, std::string path) {
  return failure(id, std::move(path), ScanState::Cancelled, kScanCancelledText);
}

}  // namespace detail

using detail::cancelled_at;
using detail::failure;

// ---------------------------------------------------------------------------------------
// The manager

struct ScanManager::Shared {
  std::shared_ptr<WorkerPool> pool;
  ScanSlots slots;
  std::atomic<ScanId> next_id{1};
  std::shared_ptr<DirectoryHost> host;
};

std::expected<ScanManager, ScanManagerError> ScanManager::create() {
  return create(scan_pool_size(available_processors()), host_directory_reader());
}

std::expected<ScanManager, ScanManagerError> ScanManager::create(
    std::size_t pool_threads, std::shared_ptr<DirectoryHost> host) {
  auto pool = WorkerPool::create(pool_threads, "tallowbee-scan-");
  // A pool that can't start its threads fails the creation, so no manager exists without a working
  // pool.
  if (!pool) return std::unexpected(ScanManagerError{pool.error()});
  auto shared = std::make_shared<Shared>();
  shared->pool = std::move(*pool);
  shared->host = std::move(host);
  return ScanManager(std::move(shared));
}

// The atomic increment gives concurrent starts different ids, beginning at 1.
ScanId ScanManager::next_scan_id() const { return shared_->next_id.fetch_add(1); }
std::size_t ScanManager::pool_size() const { return shared_->pool->thread_count(); }
const ScanSlots& ScanManager::slots() const { return shared_->slots; }

ScanHandle ScanManager::start(ScanOptions options) const { return start(std::move(options), true); }

ScanHandle ScanManager::start_measurement(ScanOptions options) const {
  return start(std::move(options), false);
}

ScanHandle ScanManager::start(ScanOptions options, bool take_slot) const {
  ScanId id = next_scan_id();
  LiveScan live;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Room for one is enough, as a scan has a single outcome; it can wait there until the handle's
  // owner asks for it.
  auto [outcome_tx, outcome_rx] = bounded_channel<ScanOutcome>(1);
  auto [progress_tx, progress_rx] = unbounded_channel<ProgressSnapshot>();
  auto reporter = std::make_shared<ProgressReporter>(std::move(progress_tx), id, options.root);
  reporter->publish(ScanState::Queued);
  // Copied before the options are moved into the thread, because the failure path below still
  // needs the root.
  std::string root = options.root;
  try {
    // The coordinator receives a copy of the manager, which shares ownership of the pool, slots
    // and host. They stay alive for the detached thread even if the caller drops its manager.
    std::thread coordinator(&ScanManager::run_coordinator, *this, std::move(options),
                            std::move(outcome_tx), cancel, live, reporter, id, take_slot);
    coordinator.detach();
  } catch (const std::system_error& e) {
    reporter->publish(ScanState::Failed);
    // The first sender may already have been moved away with the failed thread, so the failure
    // travels through a fresh channel, filled before the handle is returned.
    auto [tx, rx] = bounded_channel<ScanOutcome>(1);
    tx.send(failure(id, root, ScanState::Failed, e.what()));
    return ScanHandle(std::move(rx), std::move(progress_rx), LiveScan(), cancel, id);
  }
  return ScanHandle(std::move(outcome_rx), std::move(progress_rx), live, cancel, id);
}

void ScanManager::run_coordinator(ScanManager manager, ScanOptions options,
                                  Sender<ScanOutcome> outcome,
                                  std::shared_ptr<std::atomic<bool>> cancel, LiveScan live,
                                  std::shared_ptr<ProgressReporter> reporter, ScanId id,
                                  bool take_slot) {
  platform::set_current_thread_name("tallowbee-scan-coordinator-" + std::to_string(id));
  // A fault anywhere below ends this scan as failed; the slot goes with the stack frame.
  try {
    // The slot is held until the outcome has been sent. When something throws, unwinding frees it
    // before the handler below runs. An empty slot means cancellation only if one was asked for;
    // measurements go on without one.
    std::optional<ScanSlot> slot = take_slot ? manager.shared_->slots.acquire(*cancel) : std::nullopt;
    if (take_slot && !slot) {
      live.lock_for_update()->status = ScanState::Cancelled;
      reporter->publish(ScanState::Cancelled);
      outcome.send(cancelled_at(id, options.root));
      return;
    }
    reporter->publish(ScanState::Running);
    auto result = run_scan(id, std::move(options), *manager.shared_->pool, *manager.shared_->host,
                           cancel, reporter, live);
    // Only a failure is written to the live state here. The raised revision lets pollers notice
    // the change of status.
    if (auto* failed = std::get_if<ScanFailure>(&result)) {
      auto guard = live.lock_for_update();
      guard->status = failed->status;
      guard->revision += 1;
      reporter->publish(failed->status);
    }
    outcome.send(std::move(result));
  } catch (...) {
    // The live state and the progress report are each tried on their own, so a fault in one can't
    // keep the outcome from being sent.
    try {
      auto guard = live.lock_for_update();
      guard->status = ScanState::Failed;
      guard->revision += 1;
    } catch (...) {
    }
    try {
      reporter->publish(ScanState::Failed);
    } catch (...) {
    }
    // The path stays empty because the options may already have been moved into the scan.
    outcome.send(failure(id, "", ScanState::Failed, kWorkerStoppedText));
  }
}

}  // namespace tallowbee::scanner
