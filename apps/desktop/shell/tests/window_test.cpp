// The real window under a display (Xvfb in the test command): the embedded fixture page,
// the bridge and the dispatcher, driven by scripts run in the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/shell/assets.h"
#include "tallowbee/shell/page_script.h"
#include "tallowbee/shell/run.h"
#include "tallowbee/shell/webkit_window.h"
#include "tallowbee/shell/window_layout.h"

namespace tallowbee::shell {
namespace {

// Turns the main loop until `done` holds or 20 s have passed.
template <class F>
bool spin_until(F done) {
  // A steady clock keeps the limit right if the system time changes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE makes the turn non-blocking, so the deadline is checked even when no event arrives; a
    // blocking turn could outlast it.
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// Runs an async function body in the page and answers its result as JSON, or "throw:" and
// the message.
std::string page_eval(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  // The script runs asynchronously and its callback arrives through the main loop, so the loop is
  // turned below until `done` is set. Length -1 means the body is null-terminated. The plus sign
  // turns the lambda, which captures nothing, into the plain function pointer the C interface
  // takes; `result` travels as the user data.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* object, GAsyncResult* async, gpointer data) {
        auto& r = *static_cast<Result*>(data);
        GError* error = nullptr;
        // A script that throws, or whose promise is rejected, gives a null value and fills
        // `error`. The caller owns whichever of the two it gets, so each branch releases its own.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(object), async, &error);
        if (value == nullptr) {
          r.text = std::string("throw:") + (error ? error->message : "?");
          if (error) g_error_free(error);
        } else {
          gchar* json = jsc_value_to_json(value, 0);
          // A value with no JSON form, such as undefined, gives a null string, which is turned
          // into text here. g_free accepts null.
          r.text = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        r.done = true;
      },
      &result);
  EXPECT_TRUE(spin_until([&] { return result.done; })) << body;
  return result.text;
}

// One window and one page serve the whole suite, and the objects are never deleted. What a test
// does to the page stays for the next: after the routes test, for example, the page is still at
// /assets/nope. Tests should therefore rely on the bridge and the document, not on a particular
// path.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order follows the dependencies: the app refers to the context, the router to the app,
    // and the shell to both app and router.
    context_ = new AppContext(*build_app_context(fixture_assets()));
    app_ = new App(*context_, {"tallowbee"});
    router_ = new CommandRouter(*app_);
    shell_ = new WebKitWindowShell(*app_, *router_, initialisation_script(Transport::webkit, true));
    shell_->create_main_window();
    // Set-up's back end, with its store in memory.
    app_->states().manage(std::shared_ptr<backend::BackendState>(
        backend::BackendState::create({false, std::nullopt}, std::nullopt)));
    app_->states().manage(std::make_shared<WindowLayoutState>());
    // Both states are registered before the freeze, and the set-up waits for the page only after
    // it, so the commands find their state once the tests begin.
    app_->states().freeze();
    ASSERT_TRUE(spin_until([] {
      // page_eval turns the loop itself, so each try also lets the page load further. Until the
      // flag is set the answer is something other than "true" and the next try follows.
      return page_eval(shell_->web_view(), "return globalThis.fixtureLoaded === true") == "true";
    }));
  }
  static WebKitWebView* view() { return shell_->web_view(); }
  static std::string eval(const std::string& body) { return page_eval(view(), body); }

  static inline AppContext* context_ = nullptr;
  static inline App* app_ = nullptr;
  static inline CommandRouter* router_ = nullptr;
  static inline WebKitWindowShell* shell_ = nullptr;
};

TEST_F(WindowTest, ThePageRunsUnderTheDocumentPolicyWithTheBridge) {
  // Answers are JSON text, so a string comes back with its quotes; the expected literals in this
  // suite include them.
  EXPECT_EQ(eval("return document.getElementById('root').textContent"), R"("bridge ready")");
  EXPECT_EQ(last_document_policy(), document_policy_header(*context_));
  // Connections go only to the command channel and the services, not even to the page's own.
  EXPECT_TRUE(eval("await fetch('/index.html'); return 'fetched'").starts_with("throw:"));
  // An inline script is refused by the policy.
  EXPECT_EQ(eval("const s = document.createElement('script'); s.textContent = "
                 "'globalThis.inlineRan = true'; document.head.appendChild(s); "
                 "await new Promise(r => setTimeout(r, 50)); return globalThis.inlineRan === true"),
            "false");
  // The set-up passed true for this flag to the initialisation script. Neither writable nor
  // configurable means that no later script in the page can change or redefine it.
  EXPECT_EQ(eval("const d = Object.getOwnPropertyDescriptor(globalThis, "
                 "'__TALLOWBEE_OPERATOR_LIVE_VERIFICATION__'); "
                 "return [d.value, d.writable, d.configurable]"),
            "[true,false,false]");
}

TEST_F(WindowTest, RoutesThatAreNoAssetGetTheDocument) {
  // One path looks like a page route and one like a missing asset. Both must answer with the
  // document and its policy, while location.pathname keeps the path asked for, so the page can do
  // its own routing.
  for (const char* path : {"/scan/x", "/assets/nope"}) {
    const std::string uri = std::string("tallowbee://localhost") + path;
    bool finished = false;
    // Set by the signal handler below. The handler is disconnected after the load, because it
    // points at this local, which is new for each path.
    const gulong handler = g_signal_connect(
        view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
        }),
        &finished);
    webkit_web_view_load_uri(view(), uri.c_str());
    ASSERT_TRUE(spin_until([&] { return finished; })) << path;
    g_signal_handler_disconnect(view(), handler);
    EXPECT_EQ(eval("return location.pathname"), "\"" + std::string(path) + "\"");
    EXPECT_EQ(eval("return document.getElementById('root').textContent"), R"("bridge ready")");
    EXPECT_EQ(last_document_policy(), document_policy_header(*context_));
  }
}

TEST_F(WindowTest, CommandsRoundTripAndRefusalsAreStrings) {
  // The answer is encoded twice, once by JSON.stringify in the page and once by page_eval, hence
  // the escaped quotes. Comparing text also fixes the order of the keys.
  EXPECT_EQ(eval("return JSON.stringify(await __TALLOWBEE_BRIDGE__.invoke('app_info', {}))"),
            R"("{\"name\":\"Tallowbee\",\"version\":\"1.2.0\",\"demoMode\":false}")");
  // Returns the caught value itself. A plain string keeps its text in JSON, whereas an Error
  // object would come out as {}, so the comparisons below also prove that refusals are strings.
  const auto refusal = [](const std::string& command) {
    return eval("try { await __TALLOWBEE_BRIDGE__.invoke('" + command +
                "', {}); return 'resolved'; } catch (e) { return e; }");
  };
  EXPECT_EQ(refusal("no_such_command"), R"("Command no_such_command not found")");
  EXPECT_EQ(refusal("plugin:event|emit"), R"("Command plugin:event|emit not allowed by ACL")");
  EXPECT_EQ(refusal("unpin_folder"),
            R"("invalid args `pinId` for command `unpin_folder`: command unpin_folder missing required key pinId")");
  EXPECT_EQ(eval("return await __TALLOWBEE_BRIDGE__.invoke('window_is_maximized', {})"), "false");
}

TEST_F(WindowTest, EventsArriveInOrderOnTheListenersChannel) {
  // The listener stores the channel's message index beside the payload, so a lost or reordered
  // message would show as well as a wrong one. The channel must be open before its id can go into
  // the listen call.
  const std::string listener = eval(
      "globalThis.received = [];"
      "const id = __TALLOWBEE_BRIDGE__.openChannel((i, m) => globalThis.received.push([i, m.payload]));"
      "return await __TALLOWBEE_BRIDGE__.invoke('plugin:event|listen', {event: 'tallowbee://test', "
      "target: {kind: 'WebviewWindow', label: 'main'}, handler: '__CHANNEL__:' + id})");
  ASSERT_FALSE(listener.starts_with("throw")) << listener;
  // The payload is passed as JSON text, so "3" reaches the page as the number 3 and the last pair
  // but one reads [3,3].
  for (int i = 0; i < 5; ++i) app_->events().emit_to("main", "tallowbee://test", std::to_string(i));
  ASSERT_TRUE(spin_until([] { return eval("return globalThis.received.length") == "5"; }));
  EXPECT_EQ(eval("return globalThis.received"), "[[0,0],[1,1],[2,2],[3,3],[4,4]]");
}

TEST_F(WindowTest, NavigationAwayFromThePageIsBlocked) {
  eval("location.href = 'https://example.org/'; return true");
  // The script returns before the navigation is decided, so the loop is turned a fixed number of
  // times to let that happen. There is no event to wait for when nothing is meant to load.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(std::string_view(webkit_web_view_get_uri(view())).starts_with("tallowbee://localhost/"));
  EXPECT_EQ(eval("return __TALLOWBEE_BRIDGE__ !== undefined"), "true");
}

TEST_F(WindowTest, TheViewLayoutAnimatesToTheRequestedSize) {
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view())));
  const auto size_of = [window] {
    gint w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return std::to_string(w) + "x" + std::to_string(h);
  };
  // The returned check captures by value because it outlives the parameters it was made from.
  const auto size_is = [size_of](int width, int height) {
    return [=] { return size_of() == std::to_string(width) + "x" + std::to_string(height); };
  };
  EXPECT_EQ(eval("return await __TALLOWBEE_BRIDGE__.invoke('window_apply_view_layout', "
                 "{view: 'scan', animate: true})"),
            "null");
  // With `animate` set, the command answers null while the window is still on its way, so the size
  // has to be waited for.
  EXPECT_TRUE(spin_until(size_is(1180, 760))) << size_of();
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_EQ(eval("return await __TALLOWBEE_BRIDGE__.invoke('window_apply_view_layout', "
                 "{view: 'home', animate: false, homeHeight: 300})"),
            "null");
  // Waited for even without an animation, since GTK takes up a new size as the main loop runs.
  EXPECT_TRUE(spin_until(size_is(720, 300))) << size_of();
  EXPECT_FALSE(gtk_window_get_resizable(window));
}

// The page's site data (its analytics identity, which a page without consent removes) lies in
// one folder per user: a demo instance beside the real one keeps its own in memory.
TEST_F(WindowTest, OnlyDemoModeKeepsThePagesSiteDataInMemory) {
  const auto in_memory = [](WebKitWebView* v) {
    return webkit_website_data_manager_is_ephemeral(webkit_web_view_get_website_data_manager(v)) != FALSE;
  };
  // The shared window runs without --demo. Its back end keeps the store in memory, but that has no
  // bearing on where the page's site data goes.
  EXPECT_FALSE(in_memory(view()));
  // Left alone to the end of the process, as the program leaves its window.
  auto* demo = new App(*context_, {"tallowbee", "--demo"});
  auto* router = new CommandRouter(*demo);
  auto* shell = new WebKitWindowShell(*demo, *router, initialisation_script(Transport::webkit, false));
  shell->create_main_window();
  EXPECT_TRUE(in_memory(shell->web_view()));
}

TEST_F(WindowTest, DrivePicturesComeFromTheirScheme) {
  // The picture is asked for by the drive's id, or by 'C:' when no listed drive is mounted there.
  // decode() rejects when no image arrives, which page_eval would report as "throw:", so the
  // answer [32,32] proves both the loading and the requested size.
  const std::string loaded = eval(
      "const drives = await __TALLOWBEE_BRIDGE__.invoke('list_drives', {});"
      "const root = drives.find(d => d.mountPath === 'C:\\\\');"
      "const img = new Image();"
      "img.src = 'drive-icon:/?drive=' + encodeURIComponent(root ? root.id : 'C:') + '&size=32';"
      "await img.decode(); return [img.naturalWidth, img.naturalHeight]");
  EXPECT_EQ(loaded, "[32,32]");
  // Without the drive parameter no picture may come back; the script catches the rejection and
  // answers with a word of its own.
  EXPECT_EQ(eval("const img = new Image(); img.src = 'drive-icon:/?size=32';"
                 "try { await img.decode(); return 'loaded'; } catch (e) { return 'refused'; }"),
            R"("refused")");
}

// Demo Mode's drives exist only in its window: without a display it measures no real folder.
TEST(Startup, WithoutADisplayDemoModeMeasuresNothing) {
  // The folder really exists, so a scan of it would have something to report, and the missing
  // "Scan of" line means that none was made.
  const std::filesystem::path folder = std::filesystem::current_path() / "headless-demo";
  std::filesystem::create_directories(folder);
  ::testing::internal::CaptureStdout();
  const int code = run_without_display({"tallowbee", "--demo", folder.native()});
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(printed.find("Scan of"), std::string::npos) << printed;
}

TEST(Startup, AConfigurationFailureEndsTheProcessWith101) {
  // The threadsafe style runs the test program again for the child process instead of going on
  // from a plain fork, which matters because GTK and WebKit may already have started threads here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A writable array, since argv holds pointers to non-const char; the list ends with null as a
  // real argv does.
  char name[] = "tallowbee";
  char* argv[] = {name, nullptr};
  // Stands in for the normal context builder and fails at once, so run() stops before it has a
  // context to build an app from.
  const ContextBuilder failing = [](const AssetTable&) -> std::expected<AppContext, ContextError> {
    return std::unexpected(ContextError{"the package version does not parse"});
  };
  // run() is called in the child process, so its exit does not end the suite. The last argument is
  // matched against what the child writes to standard error.
  EXPECT_EXIT(run(1, argv, {&fixture_assets(), failing}),
              ::testing::ExitedWithCode(kStartupFailureExit),
              "the generated application context failed during creation");
}

}  // namespace
}  // namespace tallowbee::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Comes after InitGoogleTest, which takes its own flags out of the arguments first. With no
  // display the program ends with 1 before any test runs, including the start-up tests, so the run
  // counts as failed and not as empty.
  if (!tallowbee::shell::open_display(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
