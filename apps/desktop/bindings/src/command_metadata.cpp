/*
 * Walks the command table and turns each command into a CommandDescription, entering the types it
 * uses in the caller's registry on the way. The overload of describe_parameter chosen for a
 * parameter's static type decides whether it becomes an argument. The order of these calls fixes
 * the order of registration, and so the order of the declarations in the generated module.
 */
#include "tallowbee/bindings/command_metadata.h"

#include <type_traits>

#include "tallowbee/commands/command_table.h"

namespace tallowbee::bindings {
namespace {

// The overloads for WireArg and ChannelArg are more specialised than the catch-all below, so they
// win for those types. A new kind of wire parameter needs its own overload, or the catch-all drops
// it silently.
template <class T>
void describe_parameter(TypeRegistry& types, CommandDescription& out,
                        const commands::WireArg<T>& arg) {
  out.arguments.push_back({std::string(arg.name), describe<T>(types)});
}

template <class P>
void describe_parameter(TypeRegistry& types, CommandDescription& out,
                        const commands::ChannelArg<P>& arg) {
  out.arguments.push_back({std::string(arg.name), describe<commands::Channel<P>>(types)});
}

// The parameters that the shell supplies have no description.
template <class P>
void describe_parameter(TypeRegistry&, CommandDescription&, const P&) {}

}  // namespace

std::vector<CommandDescription> collect_command_metadata(TypeRegistry& types) {
  std::vector<CommandDescription> out;
  out.reserve(commands::kCommandCount);
  commands::for_each_command([&](const auto& command) {
    using Result = typename std::remove_cvref_t<decltype(command)>::result;
    CommandDescription description;
    description.name = command.name;
    description.asynchronous = command.asynchronous;
    description.doc = command.doc;
    std::apply([&](const auto&... p) { (describe_parameter(types, description, p), ...); },
               command.params);
    // The result is built after the arguments, and its error after its success type.
    description.result.ok = describe<typename Result::value_type>(types);
    // An infallible command leaves the error unset and does not register CommandError.
    if constexpr (Result::fallible) {
      description.result.error = describe<commands::CommandError>(types);
    }
    out.push_back(std::move(description));
  });
  return out;
}

}  // namespace tallowbee::bindings
