// The generator of the page's typed bindings: one TypeScript module with a typed function per
// command (camelCase names, the wire arguments in order, fallible results wrapped in the ok or
// error envelope) and every named type. The module imports the page's bridge (`invoke` and
// `Channel`) from "./ipc".
#pragma once

#include <string>
#include <vector>

#include "tallowbee/bindings/command_metadata.h"
#include "tallowbee/bindings/type_registry.h"

namespace tallowbee::bindings {

std::string render_typescript(const std::vector<CommandDescription>& commands,
                              const TypeRegistry& types);

// The bindings of the command table as they are committed for the page.
std::string generate_bindings();

}  // namespace tallowbee::bindings
