/*
 * Sends commands to the dispatcher as a page would and compares the exact JSON text that comes
 * back. Every Dispatch test works through a Harness, which holds the app, a page and a virtual
 * window; call gives the finished reply, while send gives an Answers object that can be waited on
 * and asked later for its count and threads. A table of commands drives the broad check of
 * decoding and threads, and smaller case tables pin argument errors and the refusals of command
 * bodies. The virtual window can be told to fail, throw or block, which brings out the fault and
 * waiting behaviour. The last two tests use Resolver and ManagedStates directly, without a
 * harness.
 */
#include "tallowbee/shell/dispatcher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "harness.h"
#include "recording_desktop.h"
#include "tallowbee/shell/assets.h"

namespace tallowbee::shell::testing {
namespace {

// One command and what it answers when sent without arguments. A row with a first_key is tested
// for its decoding errors and its answer is not looked at; a row without one has its reply
// compared with answer.
struct Row {
  std::string_view command;
  std::string_view first_key;  // the first wire argument, empty for none
  // Only the JSON is compared, not the success flag, so a body's own refusal such as
  // {"message":"No update is available"} can stand here too.
  std::string_view answer;     // the success of a bound command without arguments
};

// Every command of the table, in table order.
constexpr Row kCommands[] = {
    {"app_info", "", R"({"name":"Tallowbee","version":"1.2.0","demoMode":false})"},
    {"telemetry_consent", "",
     R"({"decided":false,"productAnalytics":"refused","diagnostics":"refused",)"
     R"("decidedAtEpochSeconds":null})"},
    {"set_telemetry_consent", "request", ""},
    {"native_telemetry_ready", "", "false"},
    {"native_telemetry_state", "",
     R"({"productAnalyticsGranted":false,"diagnosticsGranted":false,)"
     R"("diagnosticsAdapterActive":false,"analyticsBridgeReady":false,)"
     R"("analyticsSignalsSent":0,"diagnosticsSignalsSent":0})"},
    {"open_privacy_page", "", "null"},
    {"open_download_page", "", "null"},
    {"open_demo_mode", "", "null"},
    {"elevated_rescan", "request", ""},
    {"get_item_inspection", "request", ""},
    {"open_item", "request", ""},
    {"reveal_item", "request", ""},
    {"show_item_properties", "request", ""},
    {"list_drives", "", R"({"message":"No storage back end in this test"})"},
    {"list_pinned_folders", "", R"({"message":"No storage back end in this test"})"},
    {"pin_folder", "request", ""},
    {"unpin_folder", "pinId", ""},
    {"forget_results", "target", ""},
    {"open_in_file_explorer", "target", ""},
    {"show_properties", "target", ""},
    {"start_scan", "request", ""},
    {"rescan_path", "request", ""},
    {"list_scans", "", "[]"},
    {"subscribe_scan_progress", "scanId", ""},
    {"cancel_scan", "scanId", ""},
    {"get_scan_result", "scanId", ""},
    {"get_folder_children", "request", ""},
    {"update_state", "", R"({"status":"idle"})"},
    {"check_for_update", "trigger", ""},
    {"download_update", "", R"({"message":"No update is available"})"},
    {"update_install_blocker", "", "null"},
    {"install_update", "", R"({"message":"The update is not ready to install"})"},
    {"subscribe_update_progress", "onProgress", ""},
    {"get_cleanup_basket", "scanId", ""},
    {"add_to_cleanup_basket", "request", ""},
    {"remove_from_cleanup_basket", "request", ""},
    {"clear_cleanup_basket", "scanId", ""},
    {"reveal_cleanup_basket_item", "path", ""},
    {"validate_cleanup_plan", "scanId", ""},
    {"move_to_recycle_bin", "request", ""},
    {"permanently_delete", "request", ""},
    {"open_windows_settings", "section", ""},
    {"window_minimize", "", "null"},
    {"window_toggle_maximize", "", "null"},
    {"window_close", "", "null"},
    {"window_is_maximized", "", "false"},
    {"window_apply_view_layout", "view", ""},
};

// The 21 commands that run one after another on the serial executor.
const std::set<std::string_view> kSerial = {
    "app_info", "telemetry_consent", "set_telemetry_consent", "native_telemetry_ready",
    "native_telemetry_state", "window_minimize", "window_toggle_maximize", "window_close",
    "window_is_maximized", "window_apply_view_layout", "cancel_scan", "subscribe_scan_progress",
    "list_scans", "forget_results", "unpin_folder", "add_to_cleanup_basket",
    "remove_from_cleanup_basket", "clear_cleanup_basket", "update_state",
    "update_install_blocker", "subscribe_update_progress"};

// The JSON of a failure raised around a command body: bad arguments, unknown names, refused
// permissions, internal faults. A body's own failure is an object with a message instead, and the
// tests write that out literally.
std::string text(std::string_view s) { return commands::failure_reply(s).json; }

// For unpin_folder and pinId this gives "invalid args `pinId` for command `unpin_folder`: command
// unpin_folder missing required key pinId", wrapped by text().
std::string missing(std::string_view command, std::string_view key) {
  return text("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
              "`: command " + std::string(command) + " missing required key " + std::string(key));
}

// The counterpart of missing() for a raw bytes payload, which has no keys to look up: the error
// names the same first key but blames the kind of payload.
std::string bytes(std::string_view command, std::string_view key) {
  return text("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
              "`: command " + std::string(command) + " expected a value for key " +
              std::string(key) + " but the IPC call used a bytes payload");
}

// Sends each command an empty object and, depending on its row, an array or raw bytes as well.
// Commands with arguments must fail on their first key, and the thread that answered must match
// the command's membership in kSerial.
TEST(Dispatch, EveryCommandDecodesBeforeItsBodyAndRunsOnItsRoute) {
  // A command added to the program without a row here changes the count and stops the test before
  // the loop.
  ASSERT_EQ(std::size(kCommands), commands::kCommandCount);
  // What the commands hand to the desktop is recorded: no demo instance is started.
  use_desktop_shell(std::make_shared<RecordingDesktop>());
  for (const Row& row : kCommands) {
    // A new harness for each row keeps window state from leaking between rows:
    // window_toggle_maximize comes before window_is_maximized, which would answer "true" instead
    // of "false" on a shared window.
    Harness h(fixture_assets());
    const std::string unavailable = text(not_available_text(row.command));
    // Sent with send and not call, because the thread and the number of answers are examined
    // further down.
    auto empty = h.send(std::string(row.command), payload_of("{}"));
    const commands::Reply got = empty->wait();
    if (!row.first_key.empty()) {
      // The whole reply is compared, success flag included, so a command that went on to its body
      // without its first argument would fail here.
      EXPECT_EQ(got, (commands::Reply{false, missing(row.command, row.first_key)})) << row.command;
      // An array has no named keys, so it gives the same missing-key error as an empty object.
      EXPECT_EQ(h.call(std::string(row.command), "[]").json, missing(row.command, row.first_key));
      auto raw = h.send(std::string(row.command), kBytes)->wait();
      EXPECT_EQ(raw.json, bytes(row.command, row.first_key)) << row.command;
    } else if (!row.answer.empty()) {
      EXPECT_EQ(got.json, row.answer) << row.command;
    } else {
      // No argument to decode, so a bytes payload changes nothing.
      EXPECT_EQ(got.json, unavailable) << row.command;
      EXPECT_EQ(h.send(std::string(row.command), kBytes)->wait().json, unavailable);
    }
    // The equality works both ways: a command in kSerial must answer on that thread, and any other
    // must not. Rows with a first_key have failed in decoding, so for them this shows that
    // decoding errors are answered on the command's own route too.
    EXPECT_EQ(empty->threads.front() == "tallowbee-commands", kSerial.contains(row.command))
        << row.command << " answered on '" << empty->threads.front() << "'";
    EXPECT_EQ(empty->count(), 1u) << row.command;
  }
  // The recording desktop was set through a free function, not on a harness, so it outlives the
  // harnesses of the loop and has to be taken out here.
  use_desktop_shell(nullptr);
}

// The telemetry, update and cleanup commands with valid arguments reach their bodies. The
// back end never built, telemetry has no consent and the updater no catalogue address.
TEST(Dispatch, TelemetryUpdateAndCleanupCommandsReachTheirBodies) {
  struct Case {
    std::string_view command, args, expected;
  };
  // The order matters: subscribe_update_progress opens channel 5 before check_for_update runs, so
  // the outcome of the check can reach it. The other channels have different numbers and do not
  // mix with its messages.
  const Case cases[] = {
      {"set_telemetry_consent",
       R"({"request":{"productAnalytics":"granted","diagnostics":"refused"}})",
       R"({"message":"Privacy choices cannot be saved because local preferences are unavailable."})"},
      {"subscribe_update_progress", R"({"onProgress":"__CHANNEL__:5"})", R"({"status":"idle"})"},
      {"check_for_update", R"({"trigger":"manual"})",
       R"({"message":"No update endpoint is configured"})"},
      {"reveal_cleanup_basket_item", R"({"path":"C:\\Users\\ana\\old.iso"})",
       R"({"message":"That item is not in the Cleanup Basket"})"},
      {"validate_cleanup_plan", R"({"scanId":"scan-1","onProgress":"__CHANNEL__:6"})",
       R"({"message":"No storage back end in this test"})"},
      {"move_to_recycle_bin",
       R"({"request":{"scanId":"scan-1","approvals":[]},"onProgress":"__CHANNEL__:7"})",
       R"({"message":"No storage back end in this test"})"},
      {"permanently_delete",
       R"({"request":{"scanId":"scan-1","approvals":[]},"onProgress":"__CHANNEL__:8"})",
       R"({"message":"No storage back end in this test"})"},
  };
  Harness h(fixture_assets());
  for (const Case& c : cases) {
    EXPECT_EQ(h.call(std::string(c.command), c.args).json, c.expected) << c.command;
  }
  // The subscriber got the current status at once, then the check's outcome.
  std::vector<std::string> statuses;
  for (const auto& message : h.page->messages()) {
    if (message.channel == 5) statuses.push_back(message.text);
  }
  // More than two are allowed, since statuses may come between the first and the last; those are
  // not checked. The assertion also keeps front() and back() off an empty vector. Nothing waits
  // here, so the final status must have been sent by the time the calls above have answered.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front(), R"({"status":"idle"})");
  EXPECT_EQ(statuses.back(),
            R"({"status":"failed","stage":"check","reason":"other",)"
            R"("message":"No update endpoint is configured"})");
}

// Parameters are decoded in a fixed order and the first bad one is reported. With scanId 1 and
// onProgress "bad" the error is about scanId; with a valid scanId the channel is reached and its
// own error appears.
TEST(Dispatch, ArgumentFailuresNameTheFirstBadParameter) {
  struct Case {
    std::string_view command, args, expected;
  };
  // A string that is not a channel gets the channel message without the "invalid args" prefix,
  // while the number 7 is an ordinary type error. For a u64, -1 is an integer with an invalid
  // value, but 2.5 is already the wrong type.
  const Case cases[] = {
      {"subscribe_scan_progress", R"({"scanId":1,"onProgress":"bad"})",
       "invalid args `scanId` for command `subscribe_scan_progress`: invalid type: integer `1`, "
       "expected a string"},
      {"subscribe_scan_progress", R"({"scanId":"scan-1","onProgress":"__CHANNEL__:x"})",
       "invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format"},
      {"subscribe_scan_progress", R"({"scanId":"scan-1","onProgress":7})",
       "invalid args `onProgress` for command `subscribe_scan_progress`: invalid type: integer "
       "`7`, expected a string"},
      {"start_scan", R"({"onProgress":"__CHANNEL__:x"})",
       "invalid args `request` for command `start_scan`: command start_scan missing required key "
       "request"},
      {"permanently_delete", R"({"request":{"scanId":"scan-1","approvals":[]}})",
       "invalid args `onProgress` for command `permanently_delete`: command permanently_delete "
       "missing required key onProgress"},
      {"unpin_folder", R"({"pinId":-1})",
       "invalid args `pinId` for command `unpin_folder`: invalid value: integer `-1`, expected u64"},
      {"unpin_folder", R"({"pinId":2.5})",
       "invalid args `pinId` for command `unpin_folder`: invalid type: floating point `2.5`, "
       "expected u64"},
      {"get_scan_result", R"({"scanId":"scan-1","focusId":-1})",
       "invalid args `focusId` for command `get_scan_result`: invalid value: integer `-1`, "
       "expected u64"},
      {"window_apply_view_layout", R"({"view":"home"})",
       "invalid args `animate` for command `window_apply_view_layout`: command "
       "window_apply_view_layout missing required key animate"},
      {"window_apply_view_layout", R"({"view":"wide","animate":true})",
       "invalid args `view` for command `window_apply_view_layout`: unknown variant `wide`, "
       "expected `home` or `scan`"},
  };
  Harness h(fixture_assets());
  for (const Case& c : cases) {
    // The trace shows the arguments, as several cases share one command.
    EXPECT_EQ(h.call(std::string(c.command), c.args).json, text(c.expected)) << c.args;
  }
  // focusId may be absent or null, though -1 was refused above. The back end's refusal proves that
  // decoding let both forms through.
  for (std::string_view args : {R"({"scanId":"scan-1"})", R"({"scanId":"scan-1","focusId":null})"}) {
    EXPECT_EQ(h.call("get_scan_result", args).json,
              R"({"message":"No storage back end in this test"})") << args;
  }
  // The failed window_apply_view_layout calls must not have touched the window. This has to stand
  // before the valid calls below, which raise the count.
  EXPECT_EQ(h.window->state().operations, 0);
  // Valid arguments, an optional one absent or null: the body is reached.
  for (std::string_view args : {R"({"view":"home","animate":false,"extra":1})",
                                R"({"view":"home","animate":false,"homeHeight":null})"}) {
    EXPECT_EQ(h.call("window_apply_view_layout", args).json, "null") << args;
  }
  EXPECT_GT(h.window->state().operations, 0);
}

// The command table covers these two only without arguments; here complete ones get past decoding.
TEST(Dispatch, InspectionAndElevatedRescanReachTheirBodies) {
  struct Case {
    std::string_view command, args;
  };
  const Case cases[] = {
      {"get_item_inspection", R"({"request":{"scanId":"scan-1","nodeId":3}})"},
      {"elevated_rescan",
       R"({"request":{"scanId":"scan-1","scope":"fullRoot"},"onProgress":"__CHANNEL__:4"})"},
  };
  Harness h(fixture_assets());
  for (const Case& c : cases) {
    // The back end's own refusal, no longer "not available yet".
    EXPECT_EQ(h.call(std::string(c.command), c.args).json,
              R"({"message":"No storage back end in this test"})") << c.command;
  }
}

// Sent from the harness's own page, so the permission check lets these bare names through to the
// lookup. Letter case, a trailing space and a missing underscore each make another name; the empty
// one gives "Command  not found" with two spaces.
TEST(Dispatch, NamesMatchExactlyAndUnknownOnesAreNotFound) {
  Harness h(fixture_assets());
  for (std::string_view name : {"App_info", "app_info ", "appinfo", "", "window_minimise"}) {
    EXPECT_EQ(h.call(std::string(name)).json, text("Command " + std::string(name) + " not found"));
  }
}

TEST(Dispatch, BodyFailuresAreObjectsAndFaultsAnswerOnce) {
  Harness h(fixture_assets());
  // The failure stays set until it is replaced, so both commands below receive it. It is cleared
  // before the next part, which tests a throw instead.
  h.window->fail_with("The window is gone");
  EXPECT_EQ(h.call("window_minimize"), (commands::Reply{false, R"({"message":"The window is gone"})"}));
  EXPECT_EQ(h.call("window_is_maximized").json, R"({"message":"The window is gone"})");
  h.window->fail_with(std::nullopt);

  h.window->throw_on_operations(true);
  // An exception from a body becomes a fixed text naming the command, not the exception's own
  // message. The Answers object is kept so that its count can be read again at the end.
  auto answers = h.send("window_close", payload_of("{}"));
  EXPECT_EQ(answers->wait().json, text("Command window_close failed with an internal fault"));
  h.window->throw_on_operations(false);
  // The fault stopped that command only: the next one runs on the same executor.
  EXPECT_EQ(h.call("window_is_maximized").json, "false");
  // Counted only after a later command has run on the same serial executor, so a second answer
  // from the faulted command would show up here.
  EXPECT_EQ(answers->count(), 1u);
}

TEST(Dispatch, ToggleMaximizeTwiceRestoresTheWindow) {
  Harness h(fixture_assets());
  // The toggle answers null whichever way it went, so the resulting state has to be asked for
  // separately.
  EXPECT_EQ(h.call("window_toggle_maximize").json, "null");
  EXPECT_EQ(h.call("window_is_maximized").json, "true");
  EXPECT_EQ(h.call("window_toggle_maximize").json, "null");
  EXPECT_EQ(h.call("window_is_maximized").json, "false");
}

TEST(Dispatch, PermissionsRefuseBeforeAnyBodyRuns) {
  Harness h(fixture_assets());
  // This page has the wrong origin but sits on the harness's window, so a window_close that got
  // through would show in the operations count at the end. The next page has the right origin in a
  // window that is not "main".
  auto foreign = std::make_shared<TestPage>(h.window, Origin{false, "https://example.org"});
  auto other_window =
      std::make_shared<TestPage>(std::make_shared<VirtualWindow>("settings"), kAppOrigin);
  for (const auto& page : {foreign, other_window}) {
    for (std::string_view name : {"app_info", "window_close", "plugin:event|listen", "nope"}) {
      // The permission check comes before the name lookup: even the unknown "nope" is refused by
      // the ACL here rather than reported as not found.
      EXPECT_EQ(h.call(std::string(name), "{}", page).json,
                text("Command " + std::string(name) + " not allowed by ACL"));
    }
  }
  // The page's own origin in "main", but commands the set does not grant.
  for (std::string_view name : {"plugin:event|emit", "plugin:event|emit_to",
                                "plugin:window|internal_toggle_maximize", "plugin:opener|open_url"}) {
    EXPECT_EQ(h.call(std::string(name)).json,
              text("Command " + std::string(name) + " not allowed by ACL"));
  }
  EXPECT_EQ(h.window->state().operations, 0);
}

// A synchronous command that waits (as one waits for the back end's lock) holds up the
// commands behind it, but not another page's facility calls, tasks or event delivery.
TEST(Dispatch, AWaitingSynchronousCommandBlocksNoTransport) {
  Harness h(fixture_assets());
  h.window->hold();
  // Must be send, since call would wait for an answer that cannot come before release(). The loop
  // below then waits until the command is really inside the held window; otherwise the later calls
  // could overtake it and prove nothing.
  auto minimizing = h.send("window_minimize", payload_of("{}"));
  while (h.window->waiting() == 0) std::this_thread::yield();

  // A separate window that is not held, named "main" because the permission check refuses pages in
  // other windows.
  auto second_window = std::make_shared<VirtualWindow>("main");
  auto second = std::make_shared<TestPage>(second_window, kAppOrigin);
  const auto listener =
      h.call("plugin:event|listen",
             R"({"event":"tallowbee://resize","target":{"kind":"Any"},"handler":"__CHANNEL__:9"})",
             second);
  ASSERT_TRUE(listener.success) << listener.json;
  h.app.events().emit("tallowbee://resize", R"({"width":720,"height":476})");
  // Read right after emit without waiting, so the test requires delivery to be complete when emit
  // returns.
  ASSERT_EQ(second->messages().size(), 1u);
  // The listen call's answer is the listener's id, which comes back in each event: with id 1 the
  // text holds "id":1 before the payload.
  EXPECT_EQ(second->messages()[0].text, R"({"event":"tallowbee://resize","id":)" + listener.json +
                                            R"(,"payload":{"width":720,"height":476})" "}");
  // list_drives is not in kSerial, so it gets past the blocked thread. A serial command here would
  // queue behind the minimize, and the test would never reach release().
  EXPECT_EQ(h.call("list_drives", "{}", second).json,
            R"({"message":"No storage back end in this test"})");
  // Still unanswered, so everything above happened while the command was waiting.
  EXPECT_EQ(minimizing->count(), 0u);

  h.window->release();
  EXPECT_EQ(minimizing->wait().json, "null");
}

TEST(Dispatch, DialogAnswersWhatWasChosenOrNull) {
  Harness h(fixture_assets());
  // One answer is queued for one dialog. The first call uses it up, so the second one finds none
  // and answers null, as for a cancelled dialog.
  h.window->queue_dialog_answer(std::vector<std::string>{R"(C:\Users\ana\Projects)"});
  // With multiple false the single path comes back as a plain string and not an array, its
  // backslashes doubled by JSON.
  EXPECT_EQ(h.call("plugin:dialog|open",
                   R"({"options":{"directory":true,"multiple":false,"title":"Choose a folder"}})")
                .json,
            R"("C:\\Users\\ana\\Projects")");
  ASSERT_TRUE(h.window->state().last_dialog);
  EXPECT_TRUE(h.window->state().last_dialog->directory);
  EXPECT_EQ(h.window->state().last_dialog->title, "Choose a folder");
  EXPECT_EQ(h.call("plugin:dialog|open", R"({"options":{"directory":true}})").json, "null");
  EXPECT_EQ(h.call("plugin:window|start_dragging").json, "null");
  EXPECT_EQ(h.window->state().drags, 1);
}

TEST(Resolver, AnswersOnceAndRejectsWhenDropped) {
  auto answers = std::make_shared<Answers>();
  {
    // The inner scope destroys the resolver before the count is read. That shows that the first
    // answer wins, the second is ignored, and the destructor adds none of its own after an answer.
    Resolver resolver("cancel_scan", std::make_unique<RecordingTarget>(answers));
    resolver.answer({true, "true"});
    resolver.answer({true, "false"});
  }
  ASSERT_EQ(answers->count(), 1u);
  EXPECT_EQ(answers->replies[0].json, "true");

  // Destroyed without an answer, the resolver sends a failure itself, so the caller is not left
  // waiting.
  auto dropped = std::make_shared<Answers>();
  { Resolver resolver("cancel_scan", std::make_unique<RecordingTarget>(dropped)); }
  ASSERT_EQ(dropped->count(), 1u);
  EXPECT_EQ(dropped->replies[0], commands::failure_reply("Command cancel_scan ended without an answer"));
}

// States are kept by type, one object each. The second Layout is refused and the first stays, so
// the value read at the end is 1 and not 2.
TEST(ManagedStates, FilledOnceThenReadOnly) {
  struct Layout {
    int value = 0;
  };
  ManagedStates states;
  EXPECT_EQ(states.find<Layout>(), nullptr);
  EXPECT_TRUE(states.manage(std::make_shared<Layout>(Layout{1})));
  EXPECT_FALSE(states.manage(std::make_shared<Layout>(Layout{2})));
  states.freeze();
  // An int was not registered before, so this refusal comes from freeze() and not from a duplicate
  // type. Lookups still work afterwards.
  EXPECT_FALSE(states.manage(std::make_shared<int>(3)));
  ASSERT_NE(states.find<Layout>(), nullptr);
  EXPECT_EQ(states.find<Layout>()->value, 1);
  EXPECT_EQ(missing_state_text("state", "app_info"),
            "the managed state `state` of command `app_info` was never registered");
}

}  // namespace
}  // namespace tallowbee::shell::testing
