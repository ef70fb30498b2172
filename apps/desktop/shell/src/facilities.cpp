/*
 * Answers the commands the shell serves itself. handle_facility picks a handler by the full
 * command name and moves the invocation into it. A handler with arguments reads them through
 * member and string_member, which turn a bad payload into failure text, and only then works on the
 * app's events or the page's window. Each call is settled through its resolver: directly in the
 * handler for events and dragging, and from the window's callback for the chooser.
 */
#include "facilities.h"

#include <memory>

#include "tallowbee/commands/decode.h"
#include "tallowbee/json/writer.h"
#include "tallowbee/shell/dispatcher.h"
#include "tallowbee/shell/page.h"

namespace tallowbee::shell {
namespace {

namespace reason = commands::reason;

// For key "event" and command "listen" with a missing argument, the whole text reads: invalid args
// `event` for command `listen`: command listen missing required key event.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

// The member `key` of the payload object, or the failure text.
std::expected<const json::Value*, std::string> member(const Invocation& call,
                                                      std::string_view command,
                                                      std::string_view key, bool required) {
  // A payload holds either JSON or bytes, and named arguments can be read only from JSON. The
  // pointer is null for any other alternative of the variant.
  const auto* object = std::get_if<json::Value>(&call.payload);
  if (object == nullptr) {
    return std::unexpected(invalid_args(key, command,
                                        "command " + std::string(command) +
                                            " expected a value for key " + std::string(key) +
                                            " but the IPC call used a bytes payload"));
  }
  // JSON that is not an object, such as an array, counts as having no members: a required key is
  // then reported as missing, and an optional one is simply absent.
  const json::Value* value = object->is_object() ? object->find_last(key) : nullptr;
  if (value == nullptr && required) {
    return std::unexpected(invalid_args(
        key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  // Success can still carry a null pointer, when an optional key is absent, so callers of that
  // form test both. A JSON null that is present comes back as a real value. The pointer refers
  // into the call's payload and must not outlive it.
  return value;
}

// Asks member for a required key, so the pointer dereferenced below is not null. The result is a
// string of its own and does not depend on the payload afterwards.
std::expected<std::string, std::string> string_member(const Invocation& call,
                                                      std::string_view command,
                                                      std::string_view key) {
  auto value = member(call, command, key, true);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) {
    return std::unexpected(invalid_args(key, command, reason::invalid_type(**value, "a string")));
  }
  return (*value)->as_string();
}

// Checks event, target and handler in that order, and the first that fails decides the text the
// page gets. The listener is added only after all three have passed, so a refused call leaves
// nothing registered.
void listen(App& app, Invocation call) {
  constexpr std::string_view kCommand = "listen";
  auto event = string_member(call, kCommand, "event");
  if (!event) return call.resolver.reject_text(event.error());
  auto target_value = member(call, kCommand, "target", true);
  if (!target_value) return call.resolver.reject_text(target_value.error());
  EventTarget target;
  // The first star opens the expected value and the second follows its pointer, which cannot be
  // null because the key was asked for as required.
  const json::Value& t = **target_value;
  const json::Value* kind = t.is_object() ? t.find_last("kind") : nullptr;
  if (kind == nullptr || !kind->is_string()) {
    return call.resolver.reject_text(invalid_args("target", kCommand, reason::missing_field("kind")));
  }
  // Every kind other than "Any" needs a string label: kind "Window" with label "main" sets
  // window_label to "main", while "Any" leaves the target as it was default-made. The kind itself
  // is not passed on.
  if (kind->as_string() != "Any") {
    const json::Value* label = t.find_last("label");
    if (label == nullptr || !label->is_string()) {
      return call.resolver.reject_text(invalid_args("target", kCommand, reason::missing_field("label")));
    }
    target.window_label = label->as_string();
  }
  auto handler = string_member(call, kCommand, "handler");
  if (!handler) return call.resolver.reject_text(handler.error());
  const auto channel = commands::parse_channel_handle(*handler);
  if (!channel) return call.resolver.reject_text(commands::invalid_channel_text(*handler));
  // The event string is moved out here, so nothing below may read it.
  const std::uint32_t id =
      app.events().listen(call.page, std::move(*event), std::move(target), *channel);
  // The id goes out as a bare JSON number, and unlisten takes the same number back as eventId.
  call.resolver.answer({true, std::to_string(id)});
}

void unlisten(App& app, Invocation call) {
  constexpr std::string_view kCommand = "unlisten";
  auto event = string_member(call, kCommand, "event");
  if (!event) return call.resolver.reject_text(event.error());
  auto id_value = member(call, kCommand, "eventId", true);
  if (!id_value) return call.resolver.reject_text(id_value.error());
  // The id has to fit the 32-bit unsigned type that listen hands out; a failed decode is reported
  // under the key eventId.
  auto id = commands::decode_value<std::uint32_t>(**id_value);
  if (!id) return call.resolver.reject_text(invalid_args("eventId", kCommand, id.error()));
  app.events().unlisten(*call.page, *event, *id);
  call.resolver.answer({true, "null"});
}

// Reads no arguments. If the window cannot start the move, its own error message goes to the page
// unchanged.
void start_dragging(Invocation call) {
  auto started = call.page->window().start_dragging();
  if (!started) return call.resolver.reject_text(started.error().message);
  call.resolver.answer({true, "null"});
}

// Turns the chosen paths into the JSON the page receives. With paths a and b, multiple gives
// ["a","b"] and single gives "a" alone; with multiple set, one path still comes as an array of
// one.
std::string answer_json(const DialogAnswer& answer, bool multiple) {
  // A cancelled dialog (no answer) and an accepted one without a usable path both become null,
  // which also keeps front() below off an empty list.
  if (!answer || answer->empty()) return "null";
  std::string out;
  if (!multiple) {
    json::append_json_string(out, answer->front());
    return out;
  }
  out = "[";
  for (std::size_t i = 0; i < answer->size(); ++i) {
    if (i > 0) out += ',';
    json::append_json_string(out, (*answer)[i]);
  }
  return out + "]";
}

void open_dialog(Invocation call) {
  constexpr std::string_view kCommand = "open";
  auto options_value = member(call, kCommand, "options", false);
  if (!options_value) return call.resolver.reject_text(options_value.error());
  DialogOptions options;
  // Options that are absent or null leave the defaults in place; any other value that is not an
  // object is refused.
  if (const json::Value* o = *options_value; o != nullptr && !o->is_null()) {
    if (!o->is_object()) {
      return call.resolver.reject_text(
          invalid_args("options", kCommand, reason::invalid_type(*o, "struct OpenDialogOptions")));
    }
    // Copies one boolean option into `out`. It returns nothing on success and the failure text
    // otherwise; an absent or null member succeeds and leaves the default untouched.
    const auto flag = [&](std::string_view key, bool& out) -> std::optional<std::string> {
      const json::Value* v = o->find_last(key);
      if (v == nullptr || v->is_null()) return std::nullopt;
      if (!v->is_bool()) return invalid_args("options", kCommand, reason::invalid_type(*v, "a boolean"));
      out = v->as_bool();
      return std::nullopt;
    };
    if (auto bad = flag("directory", options.directory)) return call.resolver.reject_text(*bad);
    if (auto bad = flag("multiple", options.multiple)) return call.resolver.reject_text(*bad);
    // Unlike the flags, a title of another type is passed over without an error.
    if (const json::Value* title = o->find_last("title"); title != nullptr && title->is_string()) {
      options.title = title->as_string();
    }
  }
  // Read before the options are moved into the window call, because the callback needs it later to
  // choose between a string and an array.
  const bool multiple = options.multiple;
  // std::function needs a copyable callable and Resolver can only be moved, so the callback shares
  // one. If the window drops the callback without running it, the last owner destroys the
  // Resolver, which then rejects the call as unanswered.
  auto resolver = std::make_shared<Resolver>(std::move(call.resolver));
  auto window = call.page->window_handle();
  window->open_dialog(std::move(options), [resolver, multiple](DialogAnswer answer) {
    resolver->answer({true, answer_json(answer, multiple)});
  });
}

}  // namespace

void handle_facility(App& app, Invocation invocation) {
  // This view looks at the invocation's command, so each branch returns as soon as the invocation
  // has been moved away; the last line may still use it because nothing was moved.
  const std::string_view name = invocation.command;
  if (name == "plugin:event|listen") return listen(app, std::move(invocation));
  if (name == "plugin:event|unlisten") return unlisten(app, std::move(invocation));
  if (name == "plugin:window|start_dragging") return start_dragging(std::move(invocation));
  if (name == "plugin:dialog|open") return open_dialog(std::move(invocation));
  invocation.resolver.reject_text(not_found_text(name));
}

}  // namespace tallowbee::shell
