// Events from the program to the page. A page listens with "plugin:event|listen", naming the
// event, a target and one of its channels; every matching event then arrives on that channel
// as {"event", "id", "payload"}, where id is the listener's id. Emitting is allowed from any
// thread; listeners of a page that has gone are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowbee::shell {

class PageLink;

// Whose events a listener takes: every event, or those emitted to one window by label.
struct EventTarget {
  std::optional<std::string> window_label;  // none: any target
};

class EventHub {
 public:
  // Registers a listener and answers its id (never 0).
  std::uint32_t listen(const std::shared_ptr<PageLink>& page, std::string event,
                       EventTarget target, std::uint32_t channel);
  // Ends the listener `id` of `event` that `page` registered; anything else is ignored.
  void unlisten(const PageLink& page, std::string_view event, std::uint32_t id);

  // To every listener of `event`; payload is a JSON text.
  void emit(std::string_view event, std::string_view payload_json);
  // To the listeners of `event` that take any target or the window `label`.
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json);

  std::size_t listener_count() const;

 private:
  struct Listener {
    std::weak_ptr<PageLink> page;
    const PageLink* page_key;
    std::string event;
    EventTarget target;
    std::uint32_t channel;
    std::uint32_t id;
  };
  void deliver(const std::optional<std::string_view>& label, std::string_view event,
               std::string_view payload_json);

  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::uint32_t next_id_ = 1;
};

}  // namespace tallowbee::shell
