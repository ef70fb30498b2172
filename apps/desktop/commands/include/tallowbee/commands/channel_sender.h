// The sending end of a page channel, as a command body holds it. The shell turns each decoded
// Channel<P> argument into a ChannelSender<P> over its own sink; a body may keep the sender as
// long as it streams (a scan route keeps it for the scan's life) and send from any thread.
// Messages reach the page in the order they were sent; once the page has gone they are dropped
// without a failure, so a sender never blocks or fails its body.
//
//   ChannelSender<ScanProgress> progress = ...;
//   progress.send(snapshot);   // the bytes the page receives are encode(snapshot)
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tallowbee/commands/channel.h"
#include "tallowbee/commands/encode.h"

namespace tallowbee::commands {

// Where a channel's messages go. The shell implements it per transport.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // The channel's id, as the page created it.
  virtual std::uint32_t id() const = 0;
  // Delivers one message, already written as compact JSON.
  virtual void send(std::string message) = 0;
};

template <class Payload>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<ChannelSink> sink) : sink_(std::move(sink)) {}

  // Whether a sink is attached; a default sender drops everything.
  explicit operator bool() const { return sink_ != nullptr; }
  std::uint32_t id() const { return sink_ ? sink_->id() : 0; }

  // Writes the payload and delivers it. A payload without a wire form is not sent and its
  // write error is answered.
  WriteResult send(Payload payload) const {
    auto text = encode(std::move(payload));
    if (!text) return std::unexpected(std::move(text).error());
    if (sink_) sink_->send(std::move(*text));
    return {};
  }

  const std::shared_ptr<ChannelSink>& sink() const { return sink_; }

 private:
  std::shared_ptr<ChannelSink> sink_;
};

// A sink that keeps every message, for tests and in-process harnesses.
class RecordingChannelSink final : public ChannelSink {
 public:
  explicit RecordingChannelSink(std::uint32_t id = 0) : id_(id) {}
  std::uint32_t id() const override { return id_; }
  void send(std::string message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::uint32_t id_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace tallowbee::commands
