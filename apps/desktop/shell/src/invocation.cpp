/*
 * Makes sure that an invoked command is answered at most once, and numbers the messages a page
 * receives on its channels. A Resolver owns its reply target until the first answer takes it; one
 * destroyed or overwritten before that rejects the call itself. PageLink hands out sinks that lead
 * back to its send, which counts per channel and passes each message to the transport while the
 * page is open.
 */
#include "tallowbee/shell/invocation.h"

#include "tallowbee/shell/page.h"

namespace tallowbee::shell {

std::string unanswered_text(std::string_view command) {
  return "Command " + std::string(command) + " ended without an answer";
}

Resolver::Resolver(std::string command, std::unique_ptr<ReplyTarget> target)
    : command_(std::move(command)), target_(std::move(target)) {}

// The call this resolver still held is rejected before the other one replaces it, so its caller is
// not left waiting.
Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    if (target_) reject_text(unanswered_text(command_));
    command_ = std::move(other.command_);
    target_ = std::move(other.target_);
  }
  return *this;
}

Resolver::~Resolver() {
  if (target_) reject_text(unanswered_text(command_));
}

void Resolver::answer(commands::Reply reply) {
  // Taken out first, so an answer given while delivering one is the ignored second.
  auto target = std::move(target_);
  if (target) target->deliver(std::move(reply));
}

void Resolver::reject_text(std::string_view text) { answer(commands::failure_reply(text)); }

// The sink holds the page weakly: it does not keep a page alive, and its messages are dropped once
// the page is gone.
std::shared_ptr<commands::ChannelSink> PageLink::channel(std::uint32_t id) {
  class Sink final : public commands::ChannelSink {
   public:
    Sink(std::weak_ptr<PageLink> page, std::uint32_t id) : page_(std::move(page)), id_(id) {}
    std::uint32_t id() const override { return id_; }
    void send(std::string message) override {
      if (auto page = page_.lock()) page->send(id_, std::move(message));
    }

   private:
    std::weak_ptr<PageLink> page_;
    std::uint32_t id_;
  };
  return std::make_shared<Sink>(weak_from_this(), id);
}

void PageLink::send(std::uint32_t id, std::string message) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  // Each channel counts from 0 on its own. Sending under the same lock hands messages to transmit
  // in the order of their numbers.
  const std::uint64_t index = next_index_[id]++;
  transmit(id, index, std::move(message));
}

// After this, send drops messages silently, and the counters are gone.
void PageLink::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  next_index_.clear();
}

bool PageLink::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace tallowbee::shell
