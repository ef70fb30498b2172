// The scan route registry: per scan id of this run, where the scan was started from, its
// latest progress and the page channel that listens now, plus a counter that orders scans by
// start. Routes outlive their scans; forget_results removes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "tallowbee/commands/channel_sender.h"
#include "tallowbee/commands/scan.h"
#include "tallowbee/scanner/poison.h"

namespace tallowbee::backend {

inline constexpr const char* kScanRoutesPoisonedText = "Scan routes poisoned";

struct ScanRoute {
  commands::ScanSource source;
  commands::ScanProgress progress;
  commands::ChannelSender<commands::ScanProgress> channel;
  std::uint64_t sequence = 0;
};

struct ScanRouteRegistry {
  scanner::PoisonLock<std::unordered_map<std::string, ScanRoute>> routes{kScanRoutesPoisonedText};
  std::atomic<std::uint64_t> next_sequence{0};
};

}  // namespace tallowbee::backend
