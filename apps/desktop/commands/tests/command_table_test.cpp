/*
 * Checks the command table from three sides: that a realistic payload for each command decodes,
 * that routing and result flags match hand-written lists, and that argument names turn into the
 * expected keys. The tests walk the table with for_each_command, and the first also sends payloads
 * through run_command with a stub handler, so no real command does any work. The samples are
 * matched to the table by position, so a new command needs its sample at the same place, and its
 * name in the sets that apply to it.
 */
#include "tallowbee/commands/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/commands/harness.h"

namespace tallowbee::commands {
namespace {

// The arguments are the raw JSON text of the whole argument object. Both views point at string
// literals, which live as long as the program.
struct Sample {
  std::string_view command;
  std::string_view arguments;
};

// One call of every command, in table order, as the page would make it.
constexpr Sample kSamples[] = {
    {"app_info", "{}"},
    {"telemetry_consent", "{}"},
    {"set_telemetry_consent", R"({"request":{"productAnalytics":"granted","diagnostics":"refused"}})"},
    {"native_telemetry_ready", "{}"},
    {"native_telemetry_state", "{}"},
    {"open_privacy_page", "{}"},
    {"open_download_page", "{}"},
    {"open_demo_mode", "{}"},
    {"elevated_rescan",
     R"({"request":{"scanId":"scan-1","scope":"restrictedTopUp"},"onProgress":"__CHANNEL__:1"})"},
    {"get_item_inspection", R"({"request":{"scanId":"scan-1","nodeId":3}})"},
    {"open_item", R"({"request":{"scanId":"scan-1","nodeId":3}})"},
    {"reveal_item", R"({"request":{"scanId":"scan-1","nodeId":3}})"},
    {"show_item_properties", R"({"request":{"scanId":"scan-1","nodeId":3}})"},
    {"list_drives", "{}"},
    {"list_pinned_folders", "{}"},
    {"pin_folder", R"({"request":{"path":"C:\\Users\\ana\\Projects"}})"},
    {"unpin_folder", R"({"pinId":2})"},
    {"forget_results", R"({"target":{"kind":"drive","driveId":"C"}})"},
    {"open_in_file_explorer", R"({"target":{"kind":"pinnedFolder","pinId":2}})"},
    {"show_properties", R"({"target":{"kind":"drive","driveId":"C"}})"},
    {"start_scan", R"({"request":{"target":{"kind":"drive","driveId":"C"}},"onProgress":"__CHANNEL__:2"})"},
    {"rescan_path", R"({"request":{"scanId":"scan-1","nodeId":4},"onProgress":"__CHANNEL__:3"})"},
    {"list_scans", "{}"},
    {"subscribe_scan_progress", R"({"scanId":"scan-1","onProgress":"__CHANNEL__:4"})"},
    {"cancel_scan", R"({"scanId":"scan-1"})"},
    {"get_scan_result", R"({"scanId":"scan-1","focusId":null})"},
    {"get_folder_children",
     R"({"request":{"scanId":"scan-1","nodeId":0,"sort":"size","direction":"descending",)"
     R"("filter":"all","minimumSizeOnDiskBytes":null,"modifiedBeforeEpochSeconds":null,)"
     R"("search":null,"page":0,"pageSize":100,"expandSmallerItems":false}})"},
    {"update_state", "{}"},
    {"check_for_update", R"({"trigger":"manual"})"},
    {"download_update", "{}"},
    {"update_install_blocker", "{}"},
    {"install_update", "{}"},
    {"subscribe_update_progress", R"({"onProgress":"__CHANNEL__:5"})"},
    {"get_cleanup_basket", R"({"scanId":"scan-1"})"},
    {"add_to_cleanup_basket", R"({"request":{"kind":"item","scanId":"scan-1","nodeId":7}})"},
    {"remove_from_cleanup_basket", R"({"request":{"scanId":"scan-1","path":"C:\\tmp"}})"},
    {"clear_cleanup_basket", R"({"scanId":"scan-1"})"},
    {"reveal_cleanup_basket_item", R"({"path":"C:\\tmp"})"},
    {"validate_cleanup_plan", R"({"scanId":"scan-1","onProgress":"__CHANNEL__:6"})"},
    {"move_to_recycle_bin",
     R"({"request":{"scanId":"scan-1","approvals":[{"path":"C:\\tmp","fingerprint":)"
     R"({"volumeSerial":3,"fileId":"00ff","logicalBytes":1,"sizeOnDiskBytes":4096,)"
     R"("modifiedAtEpochSeconds":5,"risk":"safe","hardLinked":false}}]},"onProgress":"__CHANNEL__:7"})"},
    {"permanently_delete",
     R"({"request":{"scanId":"scan-1","approvals":[]},"onProgress":"__CHANNEL__:8"})"},
    {"open_windows_settings", R"({"section":"storageSense"})"},
    {"window_minimize", "{}"},
    {"window_toggle_maximize", "{}"},
    {"window_close", "{}"},
    {"window_is_maximized", "{}"},
    {"window_apply_view_layout", R"({"view":"home","animate":true,"homeHeight":612})"},
};

// Success here means that the payload was decoded and the result encoded; what the command would
// do is left out.
TEST(CommandTable, EveryCommandDecodesASamplePayload) {
  std::vector<std::string_view> names;
  // The callback is generic because each table entry may have its own type. Collecting the names
  // first gives the loop below an index to pair with the samples.
  for_each_command([&](const auto& c) { names.push_back(c.name); });
  // Has to be fatal: with more commands than samples, the loop would read past the end of
  // kSamples.
  ASSERT_EQ(names.size(), std::size(kSamples));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Reports the position counted from one, so the first command shows as 1.
    EXPECT_EQ(names[i], kSamples[i].command) << "table order at " << i + 1;
    // The handler ignores the decoded arguments and returns a default Outcome of the command's own
    // type. That counts as a success, so a failed reply points at the sample or the decoder, and
    // its json holds the text.
    const auto reply = run_command(kSamples[i].command, kSamples[i].arguments,
                                   [](const auto& command, auto&&...) {
                                     return Outcome<std::remove_cvref_t<decltype(command)>>{};
                                   });
    // Stops the test on an empty reply, because the next line dereferences it.
    ASSERT_TRUE(reply.has_value()) << kSamples[i].command;
    EXPECT_TRUE(reply->success) << kSamples[i].command << ": " << reply->json;
  }
}

// Compares four properties of each command with lists kept by hand, so changing a route or flag in
// the table fails here until the list is changed too.
TEST(CommandTable, RoutesFlagsAndResultsAsSpecified) {
  // 21 commands run in the dispatcher, the other 26 on the runtime, some of them as tasks.
  const std::set<std::string_view> dispatcher = {"app_info",
                                                 "telemetry_consent",
                                                 "set_telemetry_consent",
                                                 "native_telemetry_ready",
                                                 "native_telemetry_state",
                                                 "unpin_folder",
                                                 "forget_results",
                                                 "list_scans",
                                                 "subscribe_scan_progress",
                                                 "cancel_scan",
                                                 "update_state",
                                                 "update_install_blocker",
                                                 "subscribe_update_progress",
                                                 "add_to_cleanup_basket",
                                                 "remove_from_cleanup_basket",
                                                 "clear_cleanup_basket",
                                                 "window_minimize",
                                                 "window_toggle_maximize",
                                                 "window_close",
                                                 "window_is_maximized",
                                                 "window_apply_view_layout"};
  // These 18 commands are disjoint from the dispatcher set. With the 21 there, 8 of the 47 remain
  // that run on the runtime without this flag, among them list_drives and start_scan.
  const std::set<std::string_view> asynchronous = {
      "open_privacy_page",   "open_download_page",         "open_demo_mode",
      "elevated_rescan",     "get_item_inspection",        "open_item",
      "reveal_item",         "show_item_properties",       "open_in_file_explorer",
      "show_properties",     "check_for_update",           "download_update",
      "install_update",      "reveal_cleanup_basket_item", "validate_cleanup_plan",
      "move_to_recycle_bin", "permanently_delete",         "open_windows_settings"};
  // The commands whose result type cannot fail. All four are in the dispatcher set as well.
  const std::set<std::string_view> plain = {"app_info", "update_state", "update_install_blocker",
                                            "subscribe_update_progress"};
  // A set drops duplicates silently, so a name entered twice above would show as a size of 20.
  ASSERT_EQ(dispatcher.size(), 21u);
  std::set<std::string_view> seen;
  for_each_command([&](const auto& c) {
    using C = std::remove_cvref_t<decltype(c)>;
    // insert reports false for a name already present, which catches two commands registered under
    // one name.
    EXPECT_TRUE(seen.insert(c.name).second) << c.name;
    // Comparing the two truth values works in both directions: a dispatcher command missing from
    // the list fails, and so does a listed command with another route.
    EXPECT_EQ(c.route == Route::dispatcher, dispatcher.contains(c.name)) << c.name;
    EXPECT_EQ(c.asynchronous, asynchronous.contains(c.name)) << c.name;
    // Negated because the set lists the commands that cannot fail. The flag belongs to the result
    // type, so it is read through C and not through the object.
    EXPECT_EQ(!C::result::fallible, plain.contains(c.name)) << c.name;
  });
  // Together with the 21 dispatcher names this fixes the other 26. A command removed from the
  // table would pass the checks inside the loop and be noticed only here.
  EXPECT_EQ(seen.size(), 47u);
}

// Uses the names that the samples above send as keys, so both tests rest on the same spelling.
TEST(CommandTable, WireKeysAreTheCamelCaseOfTheDeclaredNames) {
  struct Case {
    std::string_view declared, key;
  };
  // In "home_height" the underscore is dropped and the next h is raised, giving "homeHeight".
  // "request" has no underscore and shows that such a name passes through unchanged.
  const Case cases[] = {{"on_progress", "onProgress"}, {"scan_id", "scanId"},
                        {"focus_id", "focusId"},       {"pin_id", "pinId"},
                        {"home_height", "homeHeight"}, {"request", "request"}};
  for (const auto& c : cases) EXPECT_EQ(wire_key(c.declared), c.key);
}

}  // namespace
}  // namespace tallowbee::commands
