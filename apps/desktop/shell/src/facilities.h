// The shell's own commands that the page may invoke: the chooser dialog, listening and
// unlistening to events, and dragging the window. Anything else under "plugin:" has already
// been refused by the permission check.
#pragma once

#include "tallowbee/shell/app.h"
#include "tallowbee/shell/invocation.h"

namespace tallowbee::shell {

void handle_facility(App& app, Invocation invocation);

}  // namespace tallowbee::shell
