// The page loaded in a window, as a transport connects it to the shell: its origin, its
// window, and the channels through which commands and events stream to it. Channel messages
// are numbered per channel in the order they are sent, from any thread, and handed to the
// transport in that order; the page's script puts them back in order by that number. Once the
// page has gone (reloaded, navigated, disconnected) every later message is dropped silently.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tallowbee/commands/channel_sender.h"
#include "tallowbee/shell/window.h"

namespace tallowbee::shell {

// Whether a page shows the application's own content, as the transport saw its address.
struct Origin {
  bool app_content = false;
  std::string text;  // the page's origin, for messages: "tallowbee://localhost"
};

class PageLink : public std::enable_shared_from_this<PageLink> {
 public:
  PageLink(std::shared_ptr<Window> window, Origin origin)
      : window_(std::move(window)), origin_(std::move(origin)) {}
  virtual ~PageLink() = default;

  Window& window() const { return *window_; }
  const std::shared_ptr<Window>& window_handle() const { return window_; }
  const Origin& origin() const { return origin_; }

  // The sending end of the page's channel `id`. Every sink of one id shares one numbering.
  std::shared_ptr<commands::ChannelSink> channel(std::uint32_t id);

  // Sends one message on channel `id`; dropped once the page has gone.
  void send(std::uint32_t id, std::string message);

  // The page has gone: nothing more reaches it.
  void close();
  bool is_open() const;

 protected:
  // Carries one numbered message to the page. Called in numbering order per channel, never
  // for a closed page, with the page's lock held: it must not call back into the page.
  virtual void transmit(std::uint32_t channel, std::uint64_t index, std::string message) = 0;

 private:
  std::shared_ptr<Window> window_;
  Origin origin_;
  mutable std::mutex mutex_;
  bool open_ = true;
  std::unordered_map<std::uint32_t, std::uint64_t> next_index_;
};

}  // namespace tallowbee::shell
