// One call of a command as a transport hands it to the shell: the command's name, its payload,
// the page that sent it and the resolver that answers it. The WebKit window and the loopback
// test bridge build the same Invocation from the same bytes, so one dispatcher serves both.
//
//   Invocation call{"app_info", json_object, page, Resolver{"app_info", std::move(target)}};
//   router.handle(std::move(call));   // answered exactly once, now or later, from any thread
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tallowbee/commands/decode.h"
#include "tallowbee/commands/encode.h"

namespace tallowbee::shell {

class PageLink;

// Where a transport carries one answer back to the page.
class ReplyTarget {
 public:
  virtual ~ReplyTarget() = default;
  virtual void deliver(commands::Reply reply) = 0;
};

// Answers one invocation exactly once: a second answer is ignored, and a resolver dropped
// without an answer rejects, so the page never waits for a call that nobody holds.
class Resolver {
 public:
  Resolver() = default;
  Resolver(std::string command, std::unique_ptr<ReplyTarget> target);
  Resolver(Resolver&&) noexcept = default;
  Resolver& operator=(Resolver&& other) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  void answer(commands::Reply reply);
  // A rejection whose value is the bare JSON string `text`.
  void reject_text(std::string_view text);
  bool answered() const { return target_ == nullptr; }

 private:
  std::string command_;
  std::unique_ptr<ReplyTarget> target_;
};

struct Invocation {
  std::string command;
  commands::Payload payload;
  std::shared_ptr<PageLink> page;  // the sending page, its window and its channels
  Resolver resolver;
};

// The rejection text of a resolver dropped without an answer.
std::string unanswered_text(std::string_view command);

}  // namespace tallowbee::shell
