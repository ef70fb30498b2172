/*
 * Keeps the pages' event listeners and sends each matching event to the listener's channel as a
 * JSON message. One mutex guards the list and the id counter. Pages are held weakly, so a listener
 * does not keep its page alive; deliver drops the closed ones, builds the messages under the lock
 * and sends them after releasing it.
 */
#include "tallowbee/shell/events.h"

#include <algorithm>

#include "tallowbee/json/writer.h"
#include "tallowbee/shell/page.h"

namespace tallowbee::shell {

std::uint32_t EventHub::listen(const std::shared_ptr<PageLink>& page, std::string event,
                               EventTarget target, std::uint32_t channel) {
  std::lock_guard lock(mutex_);
  const std::uint32_t id = next_id_++;
  // Keeps 0 from being given out after a wrap: 4294967295 is followed by 1.
  if (next_id_ == 0) next_id_ = 1;
  listeners_.push_back({page, page.get(), std::move(event), std::move(target), channel, id});
  return id;
}

void EventHub::unlisten(const PageLink& page, std::string_view event, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) {
    // All three must match, so a page cannot remove another page's listener by its id.
    return l.page_key == &page && l.event == event && l.id == id;
  });
}

void EventHub::emit(std::string_view event, std::string_view payload_json) {
  deliver(std::nullopt, event, payload_json);
}

void EventHub::emit_to(std::string_view label, std::string_view event,
                       std::string_view payload_json) {
  deliver(label, event, payload_json);
}

// May still count listeners of closed pages, which are dropped at the next delivery.
std::size_t EventHub::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void EventHub::deliver(const std::optional<std::string_view>& label, std::string_view event,
                       std::string_view payload_json) {
  struct Delivery {
    std::shared_ptr<PageLink> page;
    std::uint32_t channel;
    std::string message;
  };
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [](const Listener& l) {
      auto page = l.page.lock();
      return !page || !page->is_open();
    });
    for (const Listener& l : listeners_) {
      if (l.event != event) continue;
      // Skips a listener only if both labels are present and differ: one without a label hears
      // every emit_to of its event, and a plain emit reaches labelled ones too.
      if (label && l.target.window_label && *l.target.window_label != *label) continue;
      std::string message = "{\"event\":";
      json::append_json_string(message, event);
      message += ",\"id\":" + std::to_string(l.id) + ",\"payload\":";
      // Inserted unescaped, so the caller must pass valid JSON. Event "tick", id 3 and payload 5
      // give {"event":"tick","id":3,"payload":5}.
      message += payload_json;
      message += '}';
      deliveries.push_back({l.page.lock(), l.channel, std::move(message)});
    }
  }
  // Sent outside the hub's lock: a page's send takes the page's own lock.
  for (auto& d : deliveries) {
    if (d.page) d.page->send(d.channel, std::move(d.message));
  }
}

}  // namespace tallowbee::shell
