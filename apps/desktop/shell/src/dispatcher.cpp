/*
 * Turns a page's invocation into a call of the bound command body and answers through its
 * resolver. CommandRouter::handle checks the permission, then passes "plugin:" names to the
 * facility handler and the others to invoke_handler, which looks them up in the compile-time
 * command table. A match moves the invocation into a task for the serial executor or the runtime.
 * There run_command resolves the parameters into slots, calls the body with them and sends back
 * its outcome or a rejection text.
 */
#include "tallowbee/shell/dispatcher.h"

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "command_bindings.h"
#include "facilities.h"
#include "tallowbee/commands/channel_sender.h"
#include "tallowbee/shell/failure_hook.h"
#include "tallowbee/shell/page.h"

// g++ 12 misjudges the value inside an inlined std::expected<bool, ...> as unset.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tallowbee::shell {
namespace {

using commands::AppParam;
using commands::ChannelArg;
using commands::StateParam;
using commands::WindowParam;

// A parameter ready for the body, or the text its invocation is rejected with.
template <class T>
using Resolved = std::expected<T, std::string>;

template <class T>
inline constexpr bool kIsReference = false;
template <class T>
inline constexpr bool kIsReference<std::reference_wrapper<T>> = true;

// Hands a filled slot to the body: a reference wrapper becomes a plain reference to the app,
// window or state, and any other value is moved out, so a slot serves one call.
template <class T>
decltype(auto) pass(T& slot) {
  if constexpr (kIsReference<T>) {
    return slot.get();
  } else {
    return std::move(slot);
  }
}

std::string fault_text(std::string_view command) {
  return "Command " + std::string(command) + " failed with an internal fault";
}

// Decodes, fetches, runs and answers command I of the table, on the calling thread.
template <std::size_t I>
void run_command(App& app, Invocation& invocation) {
  // Static, so the nested lambdas can use the table entry in constant expressions without
  // capturing it.
  static constexpr auto& command = std::get<I>(commands::kCommandTable);
  using Cmd = std::remove_cvref_t<decltype(command)>;
  using Params = typename Cmd::params_type;

  const auto resolve = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    using P = std::tuple_element_t<J, Params>;
    if constexpr (std::same_as<P, AppParam>) {
      return Resolved<std::reference_wrapper<App>>(std::ref(app));
    } else if constexpr (std::same_as<P, WindowParam>) {
      return Resolved<std::reference_wrapper<Window>>(std::ref(invocation.page->window()));
    } else if constexpr (std::same_as<P, StateParam>) {
      // A constant of its own, because param.kind is needed below as a template argument.
      static constexpr StateParam param = std::get<J>(command.params);
      using S = typename bindings::ManagedType<param.kind>::type;
      // A kind mapped to void has no object to find: the body gets an empty tag and this parameter
      // cannot fail.
      if constexpr (std::is_void_v<S>) {
        return Resolved<bindings::Unmanaged<param.kind>>{};
      } else {
        // Looked up at run time, so a state that was not registered rejects this one invocation.
        S* state = app.states().find<S>();
        if (state == nullptr) {
          return Resolved<std::reference_wrapper<S>>(
              std::unexpected(missing_state_text(param.name, command.name)));
        }
        return Resolved<std::reference_wrapper<S>>(std::ref(*state));
      }
    } else {
      using V = typename P::value_type;
      auto decoded = commands::decode_parameter<J>(command, invocation.payload);
      // The payload carries just the id of a channel; the sender for the body is built from the
      // page's channel of that id.
      if constexpr (commands::kIsChannel<V>) {
        using Sender = commands::ChannelSender<typename V::payload_type>;
        if (!decoded) return Resolved<Sender>(std::unexpected(std::move(decoded).error()));
        return Resolved<Sender>(Sender(invocation.page->channel(decoded->id)));
      } else {
        return decoded;
      }
    }
  };

  [&]<std::size_t... J>(std::index_sequence<J...>) {
    using Slots = std::tuple<std::optional<
        typename decltype(resolve(std::integral_constant<std::size_t, J>{}))::value_type>...>;
    // Optionals let the tuple exist before anything is resolved, so the values need no default
    // constructor.
    [[maybe_unused]] Slots slots;
    std::optional<std::string> failure;
    [[maybe_unused]] const auto fill = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
      // The fold below runs left to right, so the first failing parameter supplies the text and
      // the later ones are neither decoded nor looked up.
      if (failure) return;
      auto resolved = resolve(std::integral_constant<std::size_t, K>{});
      if (!resolved) {
        failure = std::move(resolved).error();
        return;
      }
      std::get<K>(slots).emplace(std::move(*resolved));
    };
    (fill(std::integral_constant<std::size_t, J>{}), ...);
    if (failure) {
      // What was decoded before the failure, a channel included, goes with the slots.
      invocation.resolver.reject_text(*failure);
      return;
    }

    // Chosen at compile time, so a command without a body still compiles. Its parameters are
    // resolved before this point, so a bad payload is reported ahead of the "not available"
    // answer.
    static constexpr std::size_t binding = bindings::binding_index(command.name);
    if constexpr (binding == bindings::kUnbound) {
      invocation.resolver.reject_text(not_available_text(command.name));
    } else {
      const auto& body = std::get<binding>(bindings::kBindings).body;
      try {
        // Dereferencing the slots is valid here, because a failure to fill one has already
        // returned.
        auto outcome = body(pass(*std::get<J>(slots))...);
        static_assert(std::same_as<decltype(outcome), commands::Outcome<Cmd>>,
                      "a body answers its command's outcome");
        invocation.resolver.answer(commands::reply(std::move(outcome)));
      } catch (...) {
        // An exception that left the body on the serial executor would pass through
        // SerialExecutor::loop, which catches nothing, and end the process. The page gets a
        // general text; the details go to the report alone.
        report_current_exception(command.name);
        invocation.resolver.reject_text(fault_text(command.name));
      }
    }
  }(std::make_index_sequence<std::tuple_size_v<Params>>{});
}

static_assert(bindings::every_binding_names_a_command(),
              "every binding names a command of the table");

// The same invocation, owned by a task that may run on another thread.
template <std::size_t I>
void start_command(App& app, Invocation& invocation) {
  static constexpr auto& command = std::get<I>(commands::kCommandTable);
  // std::function demands a copyable callable, and a shared_ptr gives that whatever the invocation
  // itself allows. The caller's invocation is moved from after this line.
  auto owned = std::make_shared<Invocation>(std::move(invocation));
  // The app is captured by reference and so must outlive the task.
  auto work = [&app, owned] { run_command<I>(app, *owned); };
  // The dispatcher route runs its commands one after another; commands spawned on the runtime may
  // overlap, with each other and with those.
  if constexpr (command.route == commands::Route::dispatcher) {
    app.serial().post(std::move(work));
  } else {
    app.runtime().spawn(std::move(work));
  }
}

}  // namespace

std::string missing_state_text(std::string_view parameter, std::string_view command) {
  return "the managed state `" + std::string(parameter) + "` of command `" +
         std::string(command) + "` was never registered";
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string not_available_text(std::string_view command) {
  return "Command " + std::string(command) + " is not available yet";
}

// Starts the command whose name matches and returns true; the invocation is then moved from and
// the caller must leave its resolver alone. On false nothing was touched, so the caller can still
// reject it.
bool invoke_handler(App& app, Invocation& invocation) {
  const std::string_view name = invocation.command;
  bool found = false;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // Lengths first, bytes only for names of equal length.
    const auto try_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
      static constexpr std::string_view candidate = std::get<K>(commands::kCommandTable).name;
      // `name` is a view into the invocation that start_command moves away, so `found` is tested
      // first and the remaining entries do not read it.
      if (found || candidate.size() != name.size() || candidate != name) return;
      found = true;
      start_command<K>(app, invocation);
    };
    (try_one(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<commands::kCommandCount>{});
  return found;
}

void CommandRouter::handle(Invocation invocation) {
  const Origin& origin = invocation.page->origin();
  // Checked before any lookup, so a refused name gets the same answer whether or not such a
  // command exists.
  if (auto allowed = app_.context().permissions.check(
          invocation.command, invocation.page->window().label(), origin);
      !allowed) {
    invocation.resolver.reject_text(allowed.error());
    return;
  }
  if (invocation.command.starts_with("plugin:")) {
    handle_facility(app_, std::move(invocation));
    return;
  }
  if (!invoke_handler(app_, invocation)) {
    invocation.resolver.reject_text(not_found_text(invocation.command));
  }
}

}  // namespace tallowbee::shell
