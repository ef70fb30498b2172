/*
 * Checks how channel messages and events reach test pages: numbering under concurrent senders,
 * pages that close, listener targets, and malformed listen calls. Senders and emits add to a
 * TestPage's messages, which the tests read back. Harness supplies the app, a window and a page,
 * and its call method runs a command and returns the reply. The listener test builds on itself, so
 * its expected counts depend on the order of its steps.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "tallowbee/commands/channel_sender.h"
#include "tallowbee/shell/assets.h"

namespace tallowbee::shell::testing {
namespace {

TEST(Channels, ConcurrentSendersAreNumberedInDeliveryOrder) {
  auto page = std::make_shared<TestPage>(std::make_shared<VirtualWindow>("main"), kAppOrigin);
  constexpr int kSenders = 8, kEach = 500;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      // Even senders use channel 0 and odd ones channel 1, so four threads compete for each
      // channel.
      commands::ChannelSender<std::string> sender(page->channel(s % 2));
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(sender.send(std::to_string(s) + ":" + std::to_string(i)));
    });
  }
  // Joining first makes sure that no send is still under way when the messages are read.
  for (auto& t : senders) t.join();

  std::map<std::uint32_t, std::uint64_t> next_index;
  std::map<int, int> next_of_sender;
  for (const Message& m : page->messages()) {
    // A new map entry starts at 0, so each channel's indexes must run 0, 1, 2 and so on in stored
    // order, with no gap or repeat.
    EXPECT_EQ(m.index, next_index[m.channel]++) << "channel " << m.channel;
    const std::string body = m.text.substr(1, m.text.size() - 2);  // a JSON string
    const int sender = std::stoi(body.substr(0, body.find(':')));
    // Threads may interleave, but the numbers of any one sender must still arrive in the order it
    // sent them.
    EXPECT_EQ(std::stoi(body.substr(body.find(':') + 1)), next_of_sender[sender]++);
  }
  EXPECT_EQ(next_index[0] + next_index[1], std::uint64_t{kSenders * kEach});
}

TEST(Channels, AGonePageDropsItsMessagesAndNothingElse) {
  Harness h(fixture_assets());
  auto gone = std::make_shared<TestPage>(h.window, kAppOrigin);
  commands::ChannelSender<int> to_gone(gone->channel(1));
  commands::ChannelSender<int> to_live(h.page->channel(1));
  ASSERT_TRUE(to_gone.send(1));
  gone->close();
  EXPECT_TRUE(to_gone.send(2));  // no failure for the sender
  ASSERT_TRUE(to_live.send(3));
  // Only the message sent before the close is kept; the second was accepted and dropped.
  ASSERT_EQ(gone->messages().size(), 1u);
  ASSERT_EQ(h.page->messages().size(), 1u);
  EXPECT_EQ(h.page->messages()[0].text, "3");
  // A sender that outlives its page altogether is harmless too.
  commands::ChannelSender<int> orphan(std::make_shared<TestPage>(h.window, kAppOrigin)->channel(4));
  EXPECT_TRUE(orphan.send(5));
  EXPECT_EQ(h.call("window_is_maximized").json, "false");
}

TEST(Events, ListenersGetTheirTargetsUntilTheyUnlistenOrTheirPageGoes) {
  Harness h(fixture_assets());
  const auto listen = [&](std::string_view target, int channel, std::shared_ptr<TestPage> page) {
    const auto reply = h.call("plugin:event|listen",
                              R"({"event":"tallowbee://drag-leave","target":)" + std::string(target) +
                                  R"(,"handler":"__CHANNEL__:)" + std::to_string(channel) + "\"}",
                              page);
    EXPECT_TRUE(reply.success) << reply.json;
    // The reply's JSON is the listener's id, used below to match the event text and to unlisten.
    return reply.json;
  };
  auto other = std::make_shared<TestPage>(h.window, kAppOrigin);
  const std::string any = listen(R"({"kind":"Any"})", 1, h.page);
  const std::string main = listen(R"({"kind":"WebviewWindow","label":"main"})", 2, h.page);
  listen(R"({"kind":"WebviewWindow","label":"settings"})", 3, other);
  EXPECT_NE(any, main);

  // This reaches the Any listener and the one for main, but not the one for settings. The event
  // emitted next has no listener, so the page holds two messages.
  h.app.events().emit_to("main", "tallowbee://drag-leave", "null");
  h.app.events().emit("tallowbee://other", "1");
  ASSERT_EQ(h.page->messages().size(), 2u);
  EXPECT_EQ(h.page->messages()[0].text,
            R"({"event":"tallowbee://drag-leave","id":)" + any + R"(,"payload":null})");
  EXPECT_EQ(h.page->messages()[1].channel, 2u);
  EXPECT_TRUE(other->messages().empty());

  EXPECT_EQ(h.call("plugin:event|unlisten",
                   R"({"event":"tallowbee://drag-leave","eventId":)" + any + "}")
                .json,
            "null");
  // With the Any listener gone, the page gains one message through its main listener, going from 2
  // to 3.
  h.app.events().emit("tallowbee://drag-leave", "null");
  EXPECT_EQ(h.page->messages().size(), 3u);
  EXPECT_EQ(other->messages().size(), 1u);  // a global emit reaches every target
  other->close();
  h.app.events().emit("tallowbee://drag-leave", "null");
  // Three listeners were registered; one was unlistened and one went with its closed page, which
  // leaves the one for main.
  EXPECT_EQ(h.app.events().listener_count(), 1u);
}

TEST(Events, MalformedListenCallsAreRefused) {
  Harness h(fixture_assets());
  // A negative channel id is refused, and the whole reply text is compared, not just the failure.
  EXPECT_EQ(h.call("plugin:event|listen",
                   R"({"event":"e","target":{"kind":"Any"},"handler":"__CHANNEL__:-1"})")
                .json,
            commands::failure_reply(
                "invalid channel value `__CHANNEL__:-1`, expected a string in the `__CHANNEL__:ID` "
                "format")
                .json);
  // This call lacks the event name and the next lacks the target's kind; neither may leave a
  // listener behind.
  EXPECT_FALSE(h.call("plugin:event|listen", R"({"target":{"kind":"Any"},"handler":"__CHANNEL__:1"})").success);
  EXPECT_FALSE(h.call("plugin:event|listen", R"({"event":"e","target":{},"handler":"__CHANNEL__:1"})").success);
  EXPECT_EQ(h.app.events().listener_count(), 0u);
}

}  // namespace
}  // namespace tallowbee::shell::testing
