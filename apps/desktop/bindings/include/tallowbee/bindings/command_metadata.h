// The description of every command of the table, for the page's typed bindings: its name, its
// asynchronous flag, its wire arguments (by declared snake_case name), its result and its doc
// text. Built once by collect_command_metadata, which registers every named type it reaches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tallowbee/bindings/type_registry.h"

namespace tallowbee::bindings {

struct ArgumentDescription {
  std::string name{};  // declared name, snake_case; the wire key is its camelCase form
  DataType type{};
  friend bool operator==(const ArgumentDescription&, const ArgumentDescription&) = default;
};

struct ResultDescription {
  DataType ok{};
  std::optional<DataType> error{};  // CommandError for a fallible command, none for a plain one
  bool fallible() const { return error.has_value(); }
  friend bool operator==(const ResultDescription&, const ResultDescription&) = default;
};

struct CommandDescription {
  std::string name{};
  bool asynchronous = false;
  std::string doc{};
  std::vector<ArgumentDescription> arguments{};
  ResultDescription result{};
};

// The 47 descriptions in table order; every named type they reach is entered in `types`.
std::vector<CommandDescription> collect_command_metadata(TypeRegistry& types);

}  // namespace tallowbee::bindings
