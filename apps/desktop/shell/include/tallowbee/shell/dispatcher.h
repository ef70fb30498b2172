// The command dispatcher and the router in front of it, which every transport calls with the
// same invocations. The router checks the command permissions first, answers the shell's own
// facility commands ("plugin:dialog|open", "plugin:event|listen", "plugin:event|unlisten",
// "plugin:window|start_dragging"), and hands everything else to invoke_handler, which knows
// exactly the 47 names of the command table. The 21 synchronous commands run one after
// another on the serial executor, the other 26 as tasks on the runtime; each decodes its
// arguments, fetches its states, runs its body and answers exactly once.
#pragma once

#include <string>
#include <string_view>

#include "tallowbee/shell/app.h"
#include "tallowbee/shell/invocation.h"

namespace tallowbee::shell {

// Takes the invocation and answers true when its name is one of the 47, whatever the outcome;
// false leaves it untouched and unanswered.
bool invoke_handler(App& app, Invocation& invocation);

std::string not_found_text(std::string_view command);
// The answer of a command whose body is not bound in this build.
std::string not_available_text(std::string_view command);

class CommandRouter {
 public:
  explicit CommandRouter(App& app) : app_(app) {}
  void handle(Invocation invocation);

 private:
  App& app_;
};

}  // namespace tallowbee::shell
