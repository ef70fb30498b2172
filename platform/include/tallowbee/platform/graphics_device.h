// Whether the machine has a graphics processor to draw with: a DRM render node
// (/dev/dri/renderD<n>). Without one, OpenGL is a software rasteriser on the processor, where
// compiling its shaders on a first start takes seconds and painting on the processor is the
// quicker way; a display-only device (a "card" node without a render node) does not count.
#pragma once

#include <string>

namespace tallowbee::platform {

bool has_graphics_processor();

// The same question about a folder of device nodes, for tests.
bool has_render_node_in(const std::string& device_folder);

}  // namespace tallowbee::platform
