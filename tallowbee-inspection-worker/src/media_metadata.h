// Audio and video properties for the "audio" and "track" requests, read through the 8 MiB
// read budget: tags and stream properties by the tag reader, track information by the
// container parser.
#pragma once

#include <string_view>

#include "tallowbee/inspection_worker/protocol.h"

namespace tallowbee::inspection_worker {

// Properties and tags of an audio file, its format found from its content.
MediaMetadata read_audio_metadata(std::string_view path);

// Track information of a video or audio container (the MP4 and Matroska families).
MediaMetadata read_track_metadata(std::string_view path, MediaKind media_kind);

}  // namespace tallowbee::inspection_worker
