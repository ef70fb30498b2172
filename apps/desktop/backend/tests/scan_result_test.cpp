/*
 * Checks the get_scan_result that a backend inherits when it supplies only scan_result_base and
 * scan_item. ChainBackend scripts those two lookups, and each test varies the focus, the path
 * length or the failures. The outcome is read from the ids that follow the base's root node, which
 * run from the focus towards the root, or from the error handed back.
 */
#include <gtest/gtest.h>

#include <map>

#include "stub_backend.h"

namespace tallowbee::backend {
namespace {

// A chain of nodes: node n's parent is n - 1, node 0 the root and the base's only node.
class ChainBackend : public testing::StubBackend {
 public:
  // Sets the size of every item, so a case can reach the byte budget in a few steps or stay far
  // below it.
  std::size_t path_bytes = 8;
  std::map<std::uint64_t, std::string> failures;  // node -> lookup failure
  std::optional<std::string> base_failure;

  Answer<commands::ScanResult> scan_result_base(std::string_view scan_id) override {
    if (base_failure) return std::unexpected(*base_failure);
    commands::ScanResult result;
    result.scan_id = std::string(scan_id);
    result.nodes.push_back({item(0), {}});
    return result;
  }
  Answer<commands::StorageItem> scan_item(std::string_view, std::uint64_t node) override {
    // A scripted failure wins over the item, so one entry breaks the chain at exactly that node
    // while its neighbours still answer.
    if (auto failure = failures.find(node); failure != failures.end()) {
      return std::unexpected(failure->second);
    }
    return item(node);
  }

 private:
  commands::StorageItem item(std::uint64_t node) const {
    commands::StorageItem out;
    out.id = node;
    // The root keeps no parent, which ends the climb; without the test, 0 - 1 would wrap to the
    // largest 64-bit id.
    if (node > 0) out.parent_id = node - 1;
    out.path = std::string(path_bytes, 'x');
    return out;
  }
};

// Starts at 1 because node 0 of the list is the base's root, not an appended item.
std::vector<std::uint64_t> appended_ids(const commands::ScanResult& result) {
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 1; i < result.nodes.size(); ++i) ids.push_back(result.nodes[i].item.id);
  return ids;
}

// The ids are unsigned, so count may be at most from + 1. For example, descending(200, 128) ends
// at 200 - 127 = 73.
std::vector<std::uint64_t> descending(std::uint64_t from, std::size_t count) {
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < count; ++i) ids.push_back(from - i);
  return ids;
}

TEST(DefaultScanResult, FocusChainLimits) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> focus;
    std::size_t path_bytes;
    std::vector<std::uint64_t> appended;
  };
  const Case cases[] = {
      {"no focus", std::nullopt, 8, {}},
      {"focus already present", 0, 8, {}},
      {"short paths stop at 128 items", 200, 8, descending(200, 128)},
      {"a chain shorter than the limit reaches the base", 3, 8, {3, 2, 1}},
      {"passing the byte budget stops after the third item", 200, 100'000, {200, 199, 198}},
      // 3 x 87,381 is exactly 262,143: not above the budget, so a fourth item follows.
      {"reaching the byte budget exactly goes on", 200, 87'381, {200, 199, 198, 197}},
  };
  for (const auto& c : cases) {
    ChainBackend backend;
    backend.path_bytes = c.path_bytes;
    auto result = backend.get_scan_result("scan-1", c.focus);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result->nodes.front().item.id, 0u) << c.name;
    EXPECT_EQ(appended_ids(*result), c.appended) << c.name;
    // Appended items carry no child list, even where the child itself was appended just before its
    // parent.
    for (std::size_t i = 1; i < result->nodes.size(); ++i) {
      EXPECT_TRUE(result->nodes[i].children.empty()) << c.name;
    }
  }
}

TEST(DefaultScanResult, LookupFailures) {
  struct Case {
    std::string failure;
    bool fails_whole_call;
  };
  const Case cases[] = {
      {"Scan results are not ready: Busy", true},
      {"Scan results are not ready: NotReady", true},
      {"Scan results are not ready: UnknownNode", false},
      {"Scan results are not ready: InvalidLimit", false},
      {"That Scan does not exist", false},
  };
  for (const auto& c : cases) {
    ChainBackend backend;
    // With the focus at 5, nodes 5 and 4 are found before node 3 fails. The failure's text then
    // decides: Busy and NotReady replace the whole result, while the others only end the chain and
    // keep {5, 4}.
    backend.failures[3] = c.failure;
    auto result = backend.get_scan_result("scan-1", 5);
    if (c.fails_whole_call) {
      EXPECT_EQ(result.error(), c.failure);
    } else {
      ASSERT_TRUE(result.has_value()) << c.failure;
      EXPECT_EQ(appended_ids(*result), (std::vector<std::uint64_t>{5, 4})) << c.failure;
    }
  }
}

TEST(DefaultScanResult, BaseNotReadyIsAnsweredWithOrWithoutFocus) {
  ChainBackend backend;
  backend.base_failure = "Scan results are not ready: NotReady";
  // The base's error comes back word for word, and a focus does not change it.
  EXPECT_EQ(backend.get_scan_result("scan-1", std::nullopt).error(), *backend.base_failure);
  EXPECT_EQ(backend.get_scan_result("scan-1", 9).error(), *backend.base_failure);
}

}  // namespace
}  // namespace tallowbee::backend
