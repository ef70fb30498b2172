/*
 * Shows the page in a GTK window through WebKitGTK and connects it to the command router. Assets
 * and drive pictures are served through custom address schemes; calls from the page arrive as
 * script messages and go to the router, whose answers return through ScriptReply. Messages to the
 * page are queued in WebViewPage and sent as script. Work on GTK and WebKit objects is posted to
 * the main loop, while the queue and the last policy have their own mutexes. open_display must
 * succeed before create_main_window, and run_until_closed comes last.
 */
#include "tallowbee/shell/webkit_window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <optional>
#include <vector>

#include "gtk_main_loop.h"
#include "gtk_window_handle.h"
#include "tallowbee/json/reader.h"
#include "tallowbee/json/writer.h"
#include "tallowbee/platform/graphics_device.h"
#include "tallowbee/shell/drive_icon.h"
#include "tallowbee/shell/page.h"

namespace tallowbee::shell {
namespace {

// Handed to WebKit through data(), which needs a terminated string; that holds because the view
// covers a whole literal.
constexpr std::string_view kScheme = "tallowbee";
// The closing slash matters: without it a longer host name that merely begins with localhost would
// also match as the application's own page.
constexpr std::string_view kPagePrefix = "tallowbee://localhost/";

// Guards g_last_policy, which is written when a document is served and may be read from another
// thread.
std::mutex g_policy_mutex;
std::string g_last_policy;

// The page's background (its style sheet's --background), shown by the window and the view
// until the page paints, so that a start shows no white.
constexpr GdkRGBA kPageBackground{0.0, 0.0, 0.0, 1.0};

// One loaded document of the web view. Messages queue here and go to the page in one script
// call per turn of the main loop.
class WebViewPage final : public PageLink {
 public:
  WebViewPage(std::shared_ptr<Window> window, Origin origin, WebKitWebView* view)
      : PageLink(std::move(window), std::move(origin)), view_(view) {}

 protected:
  // Wraps the message as a JSON array: channel 3, index 7 and message true become [3,7,true]. The
  // message is pasted in unescaped, so it must already be JSON.
  void transmit(std::uint32_t channel, std::uint64_t index, std::string message) override {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back("[" + std::to_string(channel) + "," + std::to_string(index) + "," + message + "]");
    // A flush that is already posted will take this message too, so at most one is pending.
    if (scheduled_) return;
    scheduled_ = true;
    // The shared pointer keeps the page alive until the flush has run, even if the window has
    // moved on to a new page.
    post_to_main([self = std::static_pointer_cast<WebViewPage>(shared_from_this())] { self->flush(); });
  }

 private:
  void flush() {
    std::vector<std::string> batch;
    {
      // Emptying the queue and clearing the flag under one lock means that a later message finds
      // scheduled_ false and posts a new flush. The script is built and run without the lock.
      std::lock_guard lock(queue_mutex_);
      batch.swap(queue_);
      scheduled_ = false;
    }
    // A closed page drops its messages: view_ is shared with the next page, so sending them would
    // deliver them to the wrong document.
    if (!is_open() || batch.empty()) return;
    // Two queued messages give one call with both arrays inside the outer one, in the order they
    // were queued.
    std::string script = "__TALLOWBEE_DELIVER__([";
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i > 0) script += ',';
      script += batch[i];
    }
    script += "]);";
    // No callback is given, so a script error in the page goes unnoticed here.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Not owned. The same view serves one page object after another.
  WebKitWebView* view_;
  std::mutex queue_mutex_;
  std::vector<std::string> queue_;
  bool scheduled_ = false;
};

// Carries the answer to one call from the page. It takes its own references because the answer may
// come after the signal handler has returned, and it reaches WebKit only through the main loop, so
// deliver may be called from another thread.
class ScriptReply final : public ReplyTarget {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReply() override {
    // Released on the main loop, where they were made.
    post_to_main([reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void deliver(commands::Reply reply) override {
    // The JSON is pasted in as it stands: a success with value 5 becomes {"ok":true,"value":5}.
    // The page receives this as a string and has to parse it.
    std::string text = std::string("{\"ok\":") + (reply.success ? "true" : "false") +
                       ",\"value\":" + reply.json + "}";
    // The task holds plain pointers without references of its own. It relies on running before the
    // release that the destructor posts, so post_to_main must keep its order.
    post_to_main([r = reply_, c = context_, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(c, text.c_str());
      webkit_script_message_reply_return_value(r, value);
      g_object_unref(value);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The casts cut towards zero: 12.9 becomes 12 and -0.5 becomes 0.
std::string position_json(double x, double y) {
  return "{\"x\":" + std::to_string(static_cast<long long>(x)) +
         ",\"y\":" + std::to_string(static_cast<long long>(y)) + "}";
}

// Each path goes through the JSON writer, because backslashes and quotes must be escaped. An empty
// list gives [].
std::string paths_json(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ',';
    json::append_json_string(out, paths[i]);
  }
  return out + "]";
}

// The page's background as the window's own, for this window only (the theme's stays for the
// chooser): what GTK paints, and what the display server fills the window with when it is
// mapped, before GTK has painted anything.
void paint_page_background(GtkWidget* widget) {
  gchar* rgba = gdk_rgba_to_string(&kPageBackground);
  const std::string css = std::string("window { background-color: ") + rgba + "; }";
  g_free(rgba);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps its own reference, so the provider stays in effect.
  g_object_unref(provider);
  // Waits for realize because the widget has no native window before it; connecting after the
  // default handler makes sure that it exists.
  g_signal_connect_after(widget, "realize", G_CALLBACK(+[](GtkWidget* realized, gpointer) {
                           // GTK leaves the native window without a background of its own.
                           G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                           gdk_window_set_background_rgba(gtk_widget_get_window(realized), &kPageBackground);
                           G_GNUC_END_IGNORE_DEPRECATIONS
                         }),
                         nullptr);
}

}  // namespace

// Returns a copy, which is empty until an HTML document has been served.
std::string last_document_policy() {
  std::lock_guard lock(g_policy_mutex);
  return g_last_policy;
}

bool open_display(int* argc, char*** argv) {
  // The view layout reads and sets the window's position, which Wayland does not allow.
  gdk_set_allowed_backends("x11");
  // Unlike gtk_init, the checking form returns false when no display can be opened, instead of
  // ending the program. The allowed backends must be set before this call to count.
  return gtk_init_check(argc, argv) != FALSE;
}

// Everything the signal handlers share. They receive its address as user data, so it must stay in
// one place while the widgets can still signal; the shell holds it by pointer.
struct WebKitWindowShell::State {
  State(App& a, CommandRouter& r, std::string s) : app(a), router(r), script(std::move(s)) {}
  App& app;
  CommandRouter& router;
  std::string script;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<GtkWindowHandle> handle;
  std::shared_ptr<WebViewPage> page;
  // The last size seen, in GTK units, used to tell a resize from a move.
  int width = 0, height = 0;
  // An outside drag of files over the view.
  struct Drag {
    // Set at the first motion, before the paths have arrived, and cleared by a leave or a drop.
    bool inside = false;
    // Tells the data handler and the delayed leave that a drop is under way.
    bool dropping = false;
    // The last position, in device pixels.
    double x = 0, y = 0;
    // The pending leave callback, or 0 when there is none.
    guint leave_source = 0;
  } drag;

  // The application's pages share one fixed origin. For other addresses the text up to the first
  // slash after the host is kept, and the flag is false, so they do not count as application
  // content.
  Origin origin_of_view() const {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string_view text = uri ? uri : "";
    if (text.starts_with(kPagePrefix)) return {true, std::string(kAppOrigin)};
    const auto scheme_end = text.find("://");
    // Without "://", as in about:blank, the whole text is kept. If no slash follows the host, find
    // gives npos and substr takes the rest.
    const auto host_end = scheme_end == std::string_view::npos ? text.size() : text.find('/', scheme_end + 3);
    return {false, std::string(text.substr(0, host_end))};
  }

  // The old page is closed before it is replaced, so a flush it still has posted sends nothing.
  // The handle and the view must exist already.
  void new_page() {
    if (page) page->close();
    page = std::make_shared<WebViewPage>(handle, origin_of_view(), view);
  }

  // Device pixels for each GTK unit, asked for anew each time because the window can move to
  // another monitor.
  double scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

  void emit(std::string_view event, const std::string& payload) {
    app.events().emit_to(handle->label(), event, payload);
  }
};

WebKitWindowShell::WebKitWindowShell(App& app, CommandRouter& router, std::string script)
    : state_(std::make_unique<State>(app, router, std::move(script))) {}

// Defined here, where State is a complete type, as the unique_ptr needs for deleting it.
WebKitWindowShell::~WebKitWindowShell() = default;

_WebKitWebView* WebKitWindowShell::web_view() const { return state_->view; }

// Builds from the inside out: web context and schemes, then the script channel, the view, the
// window, and last the load. The order matters, because the view takes its context and content
// manager at construction, and the handlers must be connected before the first load begins.
void WebKitWindowShell::create_main_window() {
  State& s = *state_;
  const WindowRecord& record = s.app.context().window;

  const std::string data_dir =
      std::string(g_get_user_data_dir()) + "/" + s.app.context().identifier + "/webview";
  const std::string cache_dir =
      std::string(g_get_user_cache_dir()) + "/" + s.app.context().identifier + "/webview";
  // A demo instance runs beside the real one, whose site data lies in the same folders: a
  // demo page that clears what it has not been granted would clear the real page's.
  WebKitWebsiteDataManager* data =
      s.app.demo_requested()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                            "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  // The web context holds its own reference. The content manager and the context are handed to the
  // view in the same way below.
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Marks the scheme as secure, so WebKit does not treat the page as insecure content; the next
  // call allows cross-origin requests under it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());
  webkit_web_context_register_uri_scheme(
      web_context, kScheme.data(),
      +[](WebKitURISchemeRequest* request, gpointer data) {
        auto& state = *static_cast<State*>(data);
        const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        // The handler gets requests for the whole scheme, so another host under it is refused
        // here.
        if (!uri.starts_with(kPagePrefix)) {
          GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
          return;
        }
        const ServedAsset served =
            serve_asset(*state.app.context().assets, request_path(webkit_uri_scheme_request_get_path(request)));
        // Copies the body, so the stream stays valid after served is gone.
        GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
        // An empty key means that no asset was found. The status is then 404, but the body is
        // still sent.
        webkit_uri_scheme_response_set_status(response, served.key.empty() ? 404 : 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response, served.mime.c_str());
        if (served.html) {
          SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
          // The header and the recorded policy come from one string, so last_document_policy
          // reports exactly what was sent.
          const std::string policy = document_policy_header(state.app.context());
          soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
          // The response takes over the headers, so they are not released here.
          webkit_uri_scheme_response_set_http_headers(response, headers);
          std::lock_guard lock(g_policy_mutex);
          g_last_policy = policy;
        }
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      &s, nullptr);

  // The drive pictures: answered later, from the picture's own thread, on the main loop.
  webkit_security_manager_register_uri_scheme_as_secure(security, kDriveIconScheme.data());
  webkit_web_context_register_uri_scheme(
      web_context, kDriveIconScheme.data(),
      +[](WebKitURISchemeRequest* request, gpointer data) {
        auto& state = *static_cast<State*>(data);
        // Keeps the request alive until the picture is ready, which may be after this handler has
        // returned. The posted task gives the reference back.
        g_object_ref(request);
        // The callback must be called exactly once: without a call the request never finishes, and
        // a second would use a request already released.
        handle_drive_icon_request(
            state.app, webkit_uri_scheme_request_get_uri(request), [request](IconResponse answer) {
              post_to_main([request, answer = std::move(answer)] {
                GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
                GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
                WebKitURISchemeResponse* response =
                    webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
                webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
                SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
                for (const auto& [name, value] : answer.headers) {
                  // The type is set on the response itself as well as sent among the headers.
                  if (name == "Content-Type") {
                    webkit_uri_scheme_response_set_content_type(response, value.c_str());
                  }
                  soup_message_headers_append(headers, name.c_str(), value.c_str());
                }
                webkit_uri_scheme_response_set_http_headers(response, headers);
                webkit_uri_scheme_request_finish_with_response(request, response);
                g_object_unref(response);
                g_object_unref(stream);
                g_bytes_unref(bytes);
                g_object_unref(request);
              });
            });
      },
      &s, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, so it runs before the page's own scripts, and in the top frame
  // only, so embedded frames do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(s.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The name must match the part after "::" in the signal below, or the calls would not arrive
  // there.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tallowbee", nullptr);
  g_signal_connect(
      content, "script-message-with-reply-received::tallowbee",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                     gpointer data) -> gboolean {
        auto& state = *static_cast<State*>(data);
        // Made before anything is checked, so that a call that cannot be read is still answered.
        auto target = std::make_unique<ScriptReply>(reply, jsc_value_get_context(value));
        std::string command;
        commands::Payload payload;
        std::optional<json::Value> message;
        // A value that is not a string leaves message empty and ends in the rejection below, like
        // text that does not parse.
        if (jsc_value_is_string(value)) {
          gchar* text = jsc_value_to_string(value);
          if (auto parsed = json::parse(text)) message = std::move(*parsed);
          g_free(text);
        }
        // The tests run from left to right, so message is not read when it is empty. A missing cmd
        // gives null, and a cmd of the wrong type is refused by the next test.
        const json::Value* cmd = message && message->is_object() ? message->find_last("cmd") : nullptr;
        if (cmd == nullptr || !cmd->is_string()) {
          Resolver("", std::move(target)).reject_text("The call could not be read");
          return TRUE;
        }
        command = cmd->as_string();
        const json::Value* args = message->find_last("args");
        // A call without args is passed on with an empty object.
        payload = args ? *args : json::Value::from_object({});
        // The page may have navigated since the call left it: judge it by what it is now.
        if (!state.page || state.page->origin().app_content != state.origin_of_view().app_content) {
          state.new_page();
        }
        state.router.handle(Invocation{command, std::move(payload), state.page,
                                       Resolver(command, std::move(target))});
        // TRUE tells WebKit that the reply is taken care of, even though it may be sent later.
        return TRUE;
      }),
      &s);

  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                        "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_web_view_set_background_color(s.view, &kPageBackground);
  // Without a graphics processor the view's OpenGL is a software one, whose shaders a first
  // start compiles for seconds before the first frame: the processor paints quicker itself.
  if (!platform::has_graphics_processor()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  g_signal_connect(s.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // From the commit on, the view reports the new document's address. A page
                     // made earlier in the load could get the old origin.
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<State*>(data)->new_page();
                   }),
                   &s);
  g_signal_connect(
      s.view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer) -> gboolean {
        // Responses keep WebKit's default treatment. This also has to come first, because the cast
        // below is valid only for navigation decisions.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const guint modifiers = webkit_navigation_action_get_modifiers(action);
        // A click with Control or Shift held counts as asking for a new window, even when WebKit
        // reports it as a plain navigation.
        const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                                (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
        if (uri.starts_with(kPagePrefix) && !new_window) {
          webkit_policy_decision_use(decision);
          return TRUE;
        }
        // A primary click on a web, mail or phone link for a new window goes to the default
        // handler; nothing else leaves the page.
        const bool link = webkit_navigation_action_get_navigation_type(action) ==
                              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                          webkit_navigation_action_get_mouse_button(action) == 1;
        // Alt or Meta held down stops the launch.
        const bool plain = (modifiers & (GDK_MOD1_MASK | GDK_META_MASK)) == 0;
        const bool opener_scheme = uri.starts_with("http://") || uri.starts_with("https://") ||
                                   uri.starts_with("mailto:") || uri.starts_with("tel:");
        // All four must hold. A primary click on a mailto link with Shift held is launched; the
        // same click without Shift is not, since new_window is then false unless the link itself
        // asks for one.
        if (link && plain && new_window && opener_scheme) {
          const std::string target(uri);
          // No error is collected, so a failed launch changes nothing in the window.
          g_app_info_launch_default_for_uri(target.c_str(), nullptr, nullptr);
        }
        // Also reached after a launch: the address is opened outside, never in this view.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }),
      nullptr);

  s.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  paint_page_background(GTK_WIDGET(s.window));
  gtk_window_set_title(s.window, record.title.c_str());
  gtk_window_set_decorated(s.window, record.decorations);
  gtk_window_set_default_size(s.window, static_cast<gint>(record.width), static_cast<gint>(record.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<gint>(record.min_width);
  hints.min_height = static_cast<gint>(record.min_height);
  gtk_window_set_geometry_hints(s.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(s.window, record.resizable);
  if (record.center) gtk_window_set_position(s.window, GTK_WIN_POS_CENTER);
  // The pixels are not copied, so the icon data must outlive the pixbuf. They are read as 16 rows
  // of 16 RGBA pixels, 16 * 4 = 64 bytes a row, 1024 bytes in all.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(s.app.context().default_icon.data(), GDK_COLORSPACE_RGB,
                                             TRUE, 8, 16, 16, 16 * 4, nullptr, nullptr);
  gtk_window_set_icon(s.window, icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  // Comes before new_page, which passes the handle to the page, and before the handlers that use
  // it are connected.
  s.handle = std::make_shared<GtkWindowHandle>(s.window, record.label, record);
  s.new_page();

  // Ends the main loop, which lets run_until_closed return.
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  g_signal_connect(
      s.window, "configure-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer data) -> gboolean {
        auto& state = *static_cast<State*>(data);
        // This event also comes when the window moves; only a changed size is reported.
        if (event->width != state.width || event->height != state.height) {
          state.width = event->width;
          state.height = event->height;
          // The page is told device pixels: 800 by 600 at a scale of 2 is sent as 1600 by 1200.
          const double scale = state.scale();
          state.emit("tallowbee://resize",
                     "{\"width\":" + std::to_string(static_cast<long long>(event->width * scale)) +
                         ",\"height\":" + std::to_string(static_cast<long long>(event->height * scale)) + "}");
        }
        return FALSE;
      }),
      &s);
  g_signal_connect(s.view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto& state = *static_cast<State*>(data);
                     // A double click also sends an event of another type, which is left out here.
                     // The values are copied because the event is gone once the handler returns.
                     if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
                       state.handle->remember_press(GtkWindowHandle::Press{
                           event->button, event->x_root, event->y_root, event->time});
                     }
                     return FALSE;
                   }),
                   &s);
  g_signal_connect(s.view, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer data) -> gboolean {
                     // A release of any button forgets the press, so no stored press outlasts the
                     // click.
                     static_cast<State*>(data)->handle->remember_press(std::nullopt);
                     return FALSE;
                   }),
                   &s);

  // Files dragged in from outside: taken over from the view, reported with their paths.
  static const auto is_outside_file_drag = [](GtkWidget* widget, GdkDragContext* context) {
    // The drag must come from outside this program, have a target the view accepts, and offer a
    // list of addresses. Text dragged within the page fails the first test and stays with the
    // view.
    return gtk_drag_get_source_widget(context) == nullptr &&
           gtk_drag_dest_find_target(widget, context, nullptr) != GDK_NONE &&
           g_list_find(gdk_drag_context_list_targets(context),
                       GDK_ATOM_TO_POINTER(gdk_atom_intern_static_string("text/uri-list"))) != nullptr;
  };
  // Only asks for the data, which arrives later in drag-data-received. Static, so the handlers can
  // use it without a capture; a capturing lambda would not convert to the function pointer GTK
  // needs.
  static const auto request_uris = [](GtkWidget* widget, GdkDragContext* context, guint time) {
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  };
  g_signal_connect(
      s.view, "drag-motion",
      G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                     gpointer data) -> gboolean {
        auto& state = *static_cast<State*>(data);
        if (!is_outside_file_drag(widget, context)) return FALSE;
        // A motion after a leave means that the drag is still here, so the pending leave is called
        // off before it can reset the state.
        if (state.drag.leave_source != 0) {
          g_source_remove(state.drag.leave_source);
          state.drag.leave_source = 0;
        }
        const double scale = state.scale();
        state.drag.x = x * scale;
        state.drag.y = y * scale;
        // The first motion sends nothing to the page: it asks for the paths, and drag-enter
        // follows when they arrive. Later motions send drag-over with the position alone.
        if (!state.drag.inside) {
          state.drag.inside = true;
          request_uris(widget, context, time);
        } else {
          state.emit("tallowbee://drag-over",
                     "{\"position\":" + position_json(state.drag.x, state.drag.y) + "}");
        }
        // Answered on each motion, since the drag source waits for a status to know whether a drop
        // would be accepted.
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return TRUE;
      }),
      &s);
  g_signal_connect(
      s.view, "drag-leave",
      G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
        auto& state = *static_cast<State*>(data);
        if (!state.drag.inside) return;
        // The view was never shown this drag, so it must not see the leave either.
        g_signal_stop_emission_by_name(widget, "drag-leave");
        // GTK leaves just before a drop, so a leave counts only when no drop follows.
        state.drag.leave_source = g_idle_add(
            +[](gpointer data) -> gboolean {
              auto& state = *static_cast<State*>(data);
              // Cleared first, because the source ends with this call and a later motion must not
              // try to remove it.
              state.drag.leave_source = 0;
              if (!state.drag.dropping) {
                // Resets the whole record, so the next motion counts as a new drag.
                state.drag = {};
                state.emit("tallowbee://drag-leave", "null");
              }
              return G_SOURCE_REMOVE;
            },
            data);
      }),
      &s);
  g_signal_connect(
      s.view, "drag-drop",
      G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                     gpointer data) -> gboolean {
        auto& state = *static_cast<State*>(data);
        if (!is_outside_file_drag(widget, context)) return FALSE;
        const double scale = state.scale();
        state.drag.x = x * scale;
        state.drag.y = y * scale;
        // Set before the data is requested, so that both the pending leave and the data handler
        // see a drop.
        state.drag.dropping = true;
        request_uris(widget, context, time);
        return TRUE;
      }),
      &s);
  g_signal_connect(
      s.view, "drag-data-received",
      G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint,
                     GtkSelectionData* selection, guint, guint time, gpointer data) {
        auto& state = *static_cast<State*>(data);
        // Data that this window did not ask for goes on to the view's own handler.
        if (!state.drag.inside && !state.drag.dropping) return;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        std::vector<std::string> paths;
        if (gchar** uris = gtk_selection_data_get_uris(selection)) {
          for (gchar** u = uris; *u != nullptr; ++u) {
            // Addresses that give no path are skipped, so the list can be shorter than what was
            // dragged, or empty; the event is sent all the same.
            std::string path = windows_path_of_uri(*u);
            if (!path.empty()) paths.push_back(std::move(path));
          }
          g_strfreev(uris);
        }
        // Built before the reset below, which would set the position back to 0.
        const std::string payload = "{\"paths\":" + paths_json(paths) +
                                    ",\"position\":" + position_json(state.drag.x, state.drag.y) + "}";
        if (state.drag.dropping) {
          state.drag = {};
          state.emit("tallowbee://drag-drop", payload);
          // Tells the source that the drop succeeded and that it must not delete the files, since
          // this was a copy.
          gtk_drag_finish(context, TRUE, FALSE, time);
        } else {
          state.emit("tallowbee://drag-enter", payload);
        }
      }),
      &s);

  // The page's router reads the address: "index.html" is the document served at the root,
  // and loading it by name would show a route the page does not have.
  const std::string url =
      std::string(kPagePrefix) + (record.url == "index.html" ? std::string() : record.url);
  // Comes after the handlers are connected, so the first commit already makes a page with the
  // right origin.
  webkit_web_view_load_uri(s.view, url.c_str());
  if (record.visible) gtk_widget_show_all(GTK_WIDGET(s.window));
  s.handle->apply_functions();
  if (record.focus) gtk_window_present(s.window);
}

// Blocks until the window's destroy handler quits the main loop.
void WebKitWindowShell::run_until_closed() { gtk_main(); }

}  // namespace tallowbee::shell
