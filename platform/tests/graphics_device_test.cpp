/*
 * Fills scratch folders with device node names and checks that only a render node, not a card node
 * alone, counts as a graphics processor.
 */
#include "tallowbee/platform/graphics_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "host_fixture.h"

namespace tallowbee::platform {
namespace {

TEST(GraphicsDevice, OnlyARenderNodeCounts) {
  struct Case {
    const char* what;
    std::vector<const char*> nodes;
    bool expected;
  };
  const Case cases[] = {
      {"a graphics processor", {"card0", "renderD128"}, true},
      {"a display-only device", {"card0"}, false},
      {"no device nodes", {}, false},
  };
  for (const Case& c : cases) {
    testing::ScratchFolder dri;
    for (const char* node : c.nodes) dri.make_file(node);
    EXPECT_EQ(has_render_node_in(dri.host()), c.expected) << c.what;
  }
  // The temporary folder lives until the statement ends, so its parent exists and only "missing"
  // does not.
  EXPECT_FALSE(has_render_node_in(testing::ScratchFolder().host("missing"))) << "no device folder";
}

}  // namespace
}  // namespace tallowbee::platform
