// ItemRequest: how the page names one scanned item for inspection and the shell commands.
#pragma once

#include <cstdint>
#include <string>

#include "tallowbee/commands/wire.h"

namespace tallowbee::commands {

struct ItemRequest {
  std::string scan_id{};
  std::uint64_t node_id = 0;

  friend bool operator==(const ItemRequest&, const ItemRequest&) = default;
};

template <>
struct WireShape<ItemRequest> {
  static constexpr TypeInfo info{
      "ItemRequest", declared_here(kItemRequestModule),
      " Names one item through the back end's own scan state. File-system paths supplied by\n"
      " the web view are never accepted by the inspector or by the shell commands."};
  static constexpr auto fields = json::FieldList{
      field("scanId", &ItemRequest::scan_id),
      field("nodeId", &ItemRequest::node_id),
  };
};

}  // namespace tallowbee::commands
