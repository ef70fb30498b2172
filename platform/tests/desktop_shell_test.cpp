// Handing things to the desktop, against stand-ins of the desktop's own: a file manager on a
// private session bus that the test starts, a default application that records what it was
// given (in a child process with its own XDG folders, so the user's stay untouched), and a
// program started beside the test.
#include "tallowbee/platform/desktop_shell.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "tallowbee/platform/child_process.h"
#include "tallowbee/platform/path_mapping.h"

extern char** environ;

namespace tallowbee::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tries up to 1000 times with 10 ms between, so about 10 seconds at most, and returns at the first
// success.
bool eventually(const auto& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A missing file reads as an empty string, so a failed expectation shows the difference instead of
// stopping the test.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process id keeps test runs at the same time apart. Leftovers of an earlier process with the
// same id are cleared first; each user removes the folder when done.
fs::path fresh_folder(std::string_view name) {
  const fs::path folder = fs::temp_directory_path() /
                          ("tallowbee-" + std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// The path must be one that maps to Windows, as the result is taken without a check.
std::string windows(const fs::path& host) {
  return *host_path_to_windows(host.native());
}

// Each method takes a list of URIs ("as") and one more string ("s"). Neither declares a result, so
// the handler answers with an empty reply.
constexpr const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "<method name='ShowItemProperties'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "</interface></node>";

// A session bus of the test's own, and on it (once started) a file manager that records its
// calls as "ShowItems file:///...".
class PrivateBus {
 public:
  // With --nofork the spawned process stays the daemon itself, so its id is the right one to
  // signal later. The bus is ready to be used once its socket file exists, and only then is the
  // address put in the environment.
  PrivateBus() : folder_(fresh_folder("bus")) {
    address_ = "unix:path=" + (folder_ / "bus").native();
    auto daemon = ChildProcess::spawn(R"(C:\usr\bin\dbus-daemon)",
                                      {"--session", "--nofork", "--address=" + address_});
    EXPECT_TRUE(daemon) << daemon.error().message();
    if (daemon) daemon_ = std::move(*daemon);
    EXPECT_TRUE(eventually([&] { return fs::exists(folder_ / "bus"); }));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  // Takes things down in reverse. The loop's thread is joined first, so no handler can still touch
  // calls_; then the daemon is ended and reaped, and only then is the folder with its socket
  // deleted. Without start_file_manager loop_ is null and there is no thread to join.
  ~PrivateBus() {
    if (loop_) {
      g_main_loop_quit(loop_);
      thread_.join();
      g_main_loop_unref(loop_);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (daemon_) {
      ::kill(daemon_->pid(), SIGTERM);
      static_cast<void>(daemon_->wait());
    }
    fs::remove_all(folder_);
  }

  // Runs the file manager on a thread of its own and returns once its name has been requested, so
  // that the next call from the test can reach it. Call it once per bus: assigning to a
  // std::thread that is still running ends the program.
  void start_file_manager() {
    std::promise<void> owned;
    auto ready = owned.get_future();
    thread_ = std::thread([this, &owned] {
      GMainContext* context = g_main_context_new();
      // GDBus delivers calls to the context that is the thread's default when the object is
      // registered, so this must come before the registration, and the loop must run the same
      // context.
      g_main_context_push_thread_default(context);
      loop_ = g_main_loop_new(context, FALSE);
      GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
            auto& self = *static_cast<PrivateBus*>(data);
            // This is a new reference and must be released, but each "&s" string below only points
            // into it. The text is therefore copied into `call` before the unref.
            GVariant* uris = g_variant_get_child_value(parameters, 0);
            std::string call = method;
            for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
              const gchar* uri = nullptr;
              g_variant_get_child(uris, i, "&s", &uri);
              call += std::string(" ") + uri;
            }
            g_variant_unref(uris);
            {
              // The handler runs on the loop's thread while the test reads through calls(). The
              // call is recorded before the reply goes out, so a caller that waited for the reply
              // finds it in the list.
              std::lock_guard lock(self.mutex_);
              self.calls_.push_back(call);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr,
          nullptr,
          {}};
      // Registered before the name is requested, so that whoever sees the name also finds the
      // object.
      g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                        node->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      // This also makes loop_, set on this thread, visible to the destructor, because the starting
      // thread waits for the promise.
      owned.set_value();
      g_main_loop_run(loop_);
      g_dbus_node_info_unref(node);
      g_object_unref(connection);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    ready.wait();
  }

  std::vector<std::string> calls() {
    // Returns a copy made under the lock, which later calls can't change.
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  fs::path folder_;
  std::string address_;
  std::optional<ChildProcess> daemon_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST(DesktopShell, RevealAndPropertiesGoToTheFileManager) {
  const fs::path folder = fresh_folder("reveal");
  std::ofstream(folder / "a b.txt") << "a";
  const std::string item = windows(folder / "a b.txt");
  // The native path begins with a slash, so the URI has three; the space in "a b.txt" becomes %20.
  const std::string uri = "file://" + folder.native() + "/a%20b.txt";
  EXPECT_EQ(*file_uri_of_windows_path(item), uri);

  PrivateBus bus;
  // The bus runs but nobody owns the file manager's name yet, so the error must say so.
  EXPECT_EQ(reveal_in_file_manager(item).error(),
            "no file manager answers on the session bus (org.freedesktop.FileManager1)");
  // Asked while there is still no file manager: getting this error and not the one above shows
  // that the path is checked before the bus is called.
  EXPECT_EQ(reveal_in_file_manager(windows(folder / "missing")).error(), "path doesn't exist");
  bus.start_file_manager();
  ASSERT_TRUE(reveal_in_file_manager(item));
  ASSERT_TRUE(show_item_properties_window(item));
  // The whole list is compared, so the failed attempts above must have left no call behind.
  EXPECT_EQ(bus.calls(),
            (std::vector<std::string>{"ShowItems " + uri, "ShowItemProperties " + uri}));
  fs::remove_all(folder);
}

TEST(DesktopShell, AnEmptyOrSchemelessAddressIsRefused) {
  EXPECT_EQ(open_address_with_default_handler("").error(), "no address is set in this build");
  // A word without a scheme is refused with the text itself in the message, unlike the empty
  // address, which has its own.
  EXPECT_EQ(open_address_with_default_handler("privacy").error(), "not an address: privacy");
}

// The child: its own folders hold one application, the default for folders, which writes
// its argument to "opened".
constexpr const char* kChildVariable = "TALLOWBEE_TEST_OPEN_CHILD";

// Plays two parts. Run normally, it prepares a home folder and starts its own program again with
// only this test selected; the variable in the new environment sends that child into the first
// branch, where the real opening happens.
TEST(DesktopShell, OpeningLaunchesTheDefaultHandlerWithTheItemsUri) {
  if (const char* home = std::getenv(kChildVariable)) {
    const fs::path root = home;
    auto opened = open_path_with_default_handler(windows(root / "target"));
    if (!opened) {
      std::ofstream(root / "failure") << opened.error();
      // _Exit skips the test framework's own ending, so the parent sees only the code: 0 for
      // opened, 1 for refused, 2 for no answer in time. It flushes no streams either, but the
      // temporary one above has already closed its file.
      std::_Exit(1);
    }
    // The recorder creates "opened.done" after writing "opened", so once it exists the record is
    // complete.
    std::_Exit(eventually([&] { return fs::exists(root / "opened.done"); }) ? 0 : 2);
  }
  const fs::path root = fresh_folder("open");
  fs::create_directories(root / "data" / "applications");
  fs::create_directories(root / "config");
  fs::create_directories(root / "target");
  {
    // The block closes the script before it is run; Linux refuses to execute a file that is still
    // open for writing.
    std::ofstream script(root / "recorder");
    // Prints one argument per line, so a second argument would show up as an extra line in the
    // comparison below.
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (root / "opened").native() << "'\n"
           << "touch '" << (root / "opened.done").native() << "'\n";
  }
  fs::permissions(root / "recorder", fs::perms::owner_all);
  std::ofstream(root / "data" / "applications" / "tallowbee-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << (root / "recorder").native()
      << " %u\nMimeType=inode/directory;\nNoDisplay=true\n";
  std::ofstream(root / "config" / "mimeapps.list")
      << "[Default Applications]\ninode/directory=tallowbee-recorder.desktop\n";

  // This is the child's entire environment, nothing is inherited. Both the home and the
  // system-wide XDG folders point into `root`, so no installed application can be chosen in place
  // of the recorder.
  std::vector<std::string> variables = {
      std::string(kChildVariable) + "=" + root.native(),
      "HOME=" + root.native(),
      "XDG_DATA_HOME=" + (root / "data").native(),
      "XDG_DATA_DIRS=" + (root / "data").native(),
      "XDG_CONFIG_HOME=" + (root / "config").native(),
      "XDG_CONFIG_DIRS=" + (root / "config").native(),
      "XDG_CACHE_HOME=" + (root / "cache").native(),
      "PATH=/usr/bin:/bin",
  };
  std::vector<char*> envp;
  // The pointers lead into the strings of `variables`, which must not change or go away before
  // posix_spawn; the list ends with a null.
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").native();
  std::string filter =
      "--gtest_filter=DesktopShell.OpeningLaunchesTheDefaultHandlerWithTheItemsUri";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(root / "failure");
  // GIO hands a local item to a "%u" application as its path.
  EXPECT_EQ(read_file(root / "opened"), (root / "target").native() + "\n");
  fs::remove_all(root);
}

TEST(DesktopShell, AProgramStartedBesideGetsItsArgumentsAndOnlyTheStandardStreams) {
  const fs::path folder = fresh_folder("beside");
  const fs::path out = folder / "out";
  // A descriptor this process leaves inheritable must not reach the program.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // The descriptor must lie outside 0 to 2, or the check below couldn't tell it from a standard
  // stream.
  ASSERT_GE(leaked, 3);
  // The script writes to ".part" and renames it at the end, so `out` appears only when complete.
  // It records its process id, its argument count and its own open descriptors.
  ASSERT_TRUE(start_beside(R"(C:\bin\sh)", {"-c",
                                            "exec > '" + out.native() +
                                                ".part'; echo $$; echo $#; ls /proc/$$/fd; mv '" +
                                                out.native() + ".part' '" + out.native() + "'",
                                            "--demo"}));
  ::close(leaked);
  ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
  std::istringstream lines(read_file(out));
  std::string pid, count, fd;
  lines >> pid >> count;
  EXPECT_EQ(count, "0");  // "$0" is "--demo": no further arguments
  std::vector<std::string> fds;
  while (lines >> fd) fds.push_back(fd);
  // The list is of the shell's descriptors, not those of ls, because $$ stays the shell's id. A
  // leaked one would add a fourth entry.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  // Reaped in the background: no zombie is left behind.
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + pid); })) << pid;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tallowbee::platform
