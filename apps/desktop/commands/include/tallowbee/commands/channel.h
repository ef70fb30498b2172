// The page's progress channel as a command receives it: the id of the channel that the page
// created and passed under `onProgress` as the text "__CHANNEL__:<id>". The shell turns it into
// a sender of messages; each message is encode(payload).
#pragma once

#include <cstdint>

#include "tallowbee/commands/wire.h"

namespace tallowbee::commands {

template <class Payload>
struct Channel {
  using payload_type = Payload;
  std::uint32_t id = 0;
  friend bool operator==(const Channel&, const Channel&) = default;
};

// Whether a parameter type is a progress channel, of any payload.
template <class T>
inline constexpr bool kIsChannel = false;
template <class P>
inline constexpr bool kIsChannel<Channel<P>> = true;

// The channel type's own description: generic over its one payload parameter.
struct ChannelTypeInfo {
  static constexpr TypeInfo info{"Channel", declared_here("tallowbee_lib::ipc")};
  static constexpr std::string_view payload_parameter = "Payload";
};

}  // namespace tallowbee::commands
