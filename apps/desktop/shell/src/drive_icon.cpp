/*
 * Answers a page's request for a drive or folder picture with a PNG. handle_drive_icon_request
 * parses the address on the calling thread; a second thread then finds the target in the back
 * end's state, loads the image and calls the responder. When the target's own image cannot be had,
 * a stock icon of its kind takes its place. A bad query gives 400, a missing stock icon 404, and a
 * thread that cannot start 500.
 */
#include "tallowbee/shell/drive_icon.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/backend/source_resolution.h"
#include "tallowbee/platform/thread_name.h"

namespace tallowbee::shell {
namespace {

constexpr std::string_view kThreadName = "tallowbee-drive-icon";

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The digit's value from 0 to 15, or -1 for any other character, by which form_decode tells a
// valid escape from a stray "%".
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded: "+" is a blank, a valid percent escape its byte, any
// other "%" itself.
std::string form_decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      out += ' ';
    } else if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
               hex_value(raw[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash. In "a%2" the bounds test is 3 < 3, so the "%" is
      // copied as it is.
      out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      // Passes the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// An unsigned decimal number of at most `max`, with one optional leading "+".
template <class T>
std::optional<T> unsigned_number(std::string_view text) {
  // In a query this sign must be written "%2B", since form_decode turns a bare "+" into a blank,
  // which is refused below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    // Tested before the multiplication, which could wrap. With 32 bits and a value of 429496729,
    // the digit 5 gives a limit of 429496729 and passes, while 6 gives 429496728 and is refused.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

// "scheme:" with the scheme's letters, digits, "+", "-" and "." after a first letter.
bool has_url_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(uri[0])) return false;
  for (char c : uri.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  // The whole address, not just the scheme, must be free of blanks and control characters. The
  // cast keeps bytes from 0x80 up from counting as negative where char is signed.
  for (char c : uri) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

DriveIconKind kind_of(commands::DriveType type) {
  switch (type) {
    case commands::DriveType::HardDrive:
    case commands::DriveType::Ssd:
    case commands::DriveType::Nvme:
      return DriveIconKind::Fixed;
    case commands::DriveType::Removable:
      return DriveIconKind::Removable;
    case commands::DriveType::Network:
      return DriveIconKind::Network;
    case commands::DriveType::CdRom:
      return DriveIconKind::Optical;
    case commands::DriveType::RamDisk:
      return DriveIconKind::RamDisk;
    case commands::DriveType::Unknown:
      return DriveIconKind::UnknownDrive;
  }
  // Reached by a value outside the enumeration. With no default label above, the compiler can warn
  // about a drive type added later.
  return DriveIconKind::UnknownDrive;
}

// Runs the work on a detached thread that nobody joins; false means the system refused the thread
// and the work will not run.
bool start_system_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

// Needs a "drive" or "pin" and takes an optional "size". The last usable target wins, so
// "drive=C&pin=7" asks for pin 7; unknown keys are skipped, but a malformed number fails the whole
// query.
std::expected<DriveIconQuery, std::monostate> parse_drive_icon_query(std::string_view uri) {
  if (!has_url_scheme(uri)) return std::unexpected(std::monostate{});
  std::string_view query;
  if (const auto mark = uri.find('?'); mark != std::string_view::npos) {
    query = uri.substr(mark + 1);
    query = query.substr(0, query.find('#'));
  }
  std::optional<std::variant<std::string, std::uint64_t>> target;
  std::uint32_t size = kDefaultIconSize;
  while (!query.empty()) {
    const auto end = query.find('&');
    // Without a further "&" the end is npos, and substr takes all that is left.
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    const std::string key = form_decode(pair.substr(0, equals));
    const std::string value =
        equals == std::string_view::npos ? std::string{} : form_decode(pair.substr(equals + 1));
    if (key == "drive") {
      // An empty drive does not replace an earlier target, and alone it leaves the query without
      // one, which fails at the end.
      if (!value.empty()) target = value;
    } else if (key == "pin") {
      const auto pin = unsigned_number<std::uint64_t>(value);
      if (!pin) return std::unexpected(std::monostate{});
      target = *pin;
    } else if (key == "size") {
      const auto asked = unsigned_number<std::uint32_t>(value);
      if (!asked) return std::unexpected(std::monostate{});
      // A well-formed size beyond the limits is moved to the nearer one rather than refused, so 0
      // becomes kIconMinSize.
      size = std::clamp(*asked, kIconMinSize, kIconMaxSize);
    }
  }
  if (!target) return std::unexpected(std::monostate{});
  return DriveIconQuery{std::move(*target), size};
}

DriveIconTarget resolve_drive_icon_target(backend::BackendState& state,
                                          const DriveIconQuery& query) {
  DriveIconTarget target;
  target.demo = state.demo_mode();
  if (const auto* pin = std::get_if<std::uint64_t>(&query.target)) {
    target.kind = DriveIconKind::Folder;
    // The lookup can fail, or succeed without a path. Either way the path stays unset and the
    // stock folder picture is served.
    if (auto found = backend::icon_target_for_pin(state, *pin); found && *found) {
      target.path = std::move(**found);
    }
    return target;
  }
  auto drive = backend::icon_target_for_drive(state, std::get<std::string>(query.target));
  if (!drive) {
    // A drive that cannot be resolved is no error for the page: it gets the stock picture for an
    // unknown drive.
    target.kind = DriveIconKind::UnknownDrive;
    return target;
  }
  target.path = std::move(drive->root);
  target.kind = kind_of(drive->drive_type);
  return target;
}

IconResponse icon_status_response(int status) {
  // Error answers carry this header too, so that a page of another origin can read the status.
  return IconResponse{status, {{"Access-Control-Allow-Origin", "*"}}, {}};
}

IconResponse serve_drive_icon(const DriveIconTarget& target, std::uint32_t size) {
  std::optional<PngBytes> picture;
  // In demo mode the item's own image is not asked for, even when a path was found.
  if (target.path && !target.demo) {
    if (auto image = item_image(*target.path, size)) picture = std::move(*image);
  }
  if (!picture) {
    auto stock = stock_icon_image(target.kind, size);
    if (!stock) {
      std::fprintf(stderr, "[drive-icon] %s\n", stock.error().text().c_str());
      return icon_status_response(404);
    }
    picture = std::move(*stock);
  }
  try {
    return IconResponse{200,
                        {{"Content-Type", "image/png"},
                         {"Cache-Control", "private, max-age=3600"},
                         {"Access-Control-Allow-Origin", "*"}},
                        std::move(*picture)};
  } catch (const std::bad_alloc&) {
    return icon_status_response(500);
  }
}

void handle_drive_icon_request(App& app, std::string_view uri, IconResponder responder,
                               ThreadStarter start_thread) {
  auto query = parse_drive_icon_query(uri);
  if (!query) {
    responder(icon_status_response(400));
    return;
  }
  // An empty starter selects the detached system thread.
  if (!start_thread) start_thread = start_system_thread;
  // Shared, because the task needs the responder and the failure branch below must still reach it
  // after the task was handed over.
  auto shared = std::make_shared<IconResponder>(std::move(responder));
  // The resolution waits for the back end's lock, which a command may hold while it waits for
  // the main loop: it runs here, on the picture's own thread, never on the scheme's.
  const bool started = start_thread([&app, query = std::move(*query), shared] {
    platform::set_current_thread_name(kThreadName);
    DriveIconTarget target;
    // Without a registered back end the request is still answered, with a stock picture chosen by
    // the form of the query.
    if (auto* state = app.states().find<backend::BackendState>()) {
      target = resolve_drive_icon_target(*state, query);
    } else {
      target.kind = std::holds_alternative<std::uint64_t>(query.target)
                        ? DriveIconKind::Folder
                        : DriveIconKind::UnknownDrive;
    }
    (*shared)(serve_drive_icon(target, query.size));
  });
  if (!started) {
    std::fprintf(stderr, "[drive-icon] could not start the extraction thread\n");
    // Answered, so the page's picture does not wait for ever.
    (*shared)(icon_status_response(500));
  }
}

}  // namespace tallowbee::shell
