#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tree_test_support.h"
#include "tallowbee/storage/tree.h"

namespace tallowbee::storage {
namespace {

using testing::build;
using testing::children_of;
using testing::Entry;
using testing::file;
using testing::find_path;
using testing::finish;
using testing::folder;
using testing::kGiB;
using testing::node;
using testing::standard_rules;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(EnableAccounting, RootRisk) {
  RiskRules rules = standard_rules();
  struct Case {
    std::string root;
    NodeKind kind;
    RiskRules rules;
    RiskLevel expected;
  };
  const Case cases[] = {
      {R"(C:\)", NodeKind::drive(), RiskRules{}, RiskLevel::Protected},
      {R"(D:\Data)", NodeKind::drive(), RiskRules{}, RiskLevel::Protected},
      {R"(C:\Users\User1\Documents)", NodeKind::folder(), RiskRules{}, RiskLevel::Safe},
      {R"(C:\Program Files\App)", NodeKind::folder(), rules, RiskLevel::Managed},
      {R"(C:\Users\User1\Documents)", NodeKind::folder(), rules, RiskLevel::Safe},
  };
  for (const Case& c : cases) {
    StorageTreeBuilder builder = enable_accounting(new_storage_tree(c.root, c.kind), c.rules);
    EXPECT_EQ(builder.nodes().own_risk(0), c.expected) << c.root;
    EXPECT_EQ(builder.nodes().risk(0), c.expected) << c.root;
  }
}

TEST(EnableAccounting, SecondCallReplacesTheFirst) {
  RiskRules caution = add_caution_subtree(RiskRules{}, R"(C:\Work)");
  StorageTreeBuilder builder = new_storage_tree(R"(C:\Work)", NodeKind::folder());
  builder = enable_accounting(std::move(builder), caution);
  EXPECT_EQ(builder.nodes().risk(0), RiskLevel::Caution);
  builder = enable_accounting(std::move(builder), RiskRules{});
  EXPECT_EQ(builder.nodes().risk(0), RiskLevel::Safe);
  EXPECT_EQ(builder.accounting()->risk_rules, RiskRules{});
}

TEST(AddEntry, RefusesBadParentsAndLeavesTheBuilderUnchanged) {
  StorageTreeBuilder builder =
      build(R"(C:\)", NodeKind::drive(),
            {file(0, R"(C:\f)", 1, 1), node(0, R"(C:\r)", NodeKind::restricted()),
             node(0, R"(C:\l)", NodeKind::name_surrogate(NameSurrogateKind::Junction)),
             node(0, R"(C:\Unknown Space)", NodeKind::unknown_space())});
  StorageNodes before = builder.nodes();
  for (NodeId parent : {1, 2, 3, 4}) {
    auto added = add_entry(builder, parent, testing::tree_entry(folder(parent, R"(C:\x)")));
    EXPECT_EQ(added.error(), StorageTreeBuildError::parent_cannot_have_children(parent));
  }
  auto added = add_entry(builder, 5, testing::tree_entry(folder(5, R"(C:\x)")));
  EXPECT_EQ(added.error(), StorageTreeBuildError::unknown_parent(5));
  EXPECT_EQ(builder.nodes(), before);
}

TEST(AddEntry, FileSizeReachesEveryAncestor) {
  StorageTreeBuilder builder =
      build(R"(C:\)", NodeKind::drive(),
            {folder(0, R"(C:\a)"), folder(1, R"(C:\a\b)"), file(2, R"(C:\a\b\f.bin)", 4096, 8192),
             folder(0, R"(C:\c)")});
  const StorageNodes& nodes = builder.nodes();
  for (NodeId id : {0, 1, 2, 3}) EXPECT_EQ(nodes.accounted_size(id), (StorageSize{4096, 8192}));
  EXPECT_EQ(nodes.accounted_size(4), StorageSize{});
  EXPECT_EQ(nodes.measured_size(0), std::nullopt);
  EXPECT_EQ(nodes.measured_size(3), (StorageSize{4096, 8192}));
}

TEST(AddEntry, RisksRiseToTheRoot) {
  StorageTreeBuilder builder = build(
      R"(C:\)", NodeKind::drive(),
      {folder(0, R"(C:\Users)"), folder(1, R"(C:\Users\User1)"),
       folder(2, R"(C:\Users\User1\AppData)"), file(3, R"(C:\Users\User1\AppData\x.dat)", 1, 1)},
      standard_rules());
  const StorageNodes& nodes = builder.nodes();
  EXPECT_EQ(nodes.own_risk(1), RiskLevel::Safe);
  EXPECT_EQ(nodes.risk(1), RiskLevel::Protected);  // the profile below it
  EXPECT_EQ(nodes.own_risk(2), RiskLevel::Protected);
  EXPECT_EQ(nodes.own_risk(4), RiskLevel::Caution);
  EXPECT_EQ(nodes.risk(3), RiskLevel::Caution);
}

struct HardLinkCase {
  const char* name;
  std::vector<Entry> entries;
  std::vector<std::pair<const char*, StorageSize>> sizes;  // accounted, by path
  const char* owner;
  std::uint64_t paths_seen;
};

// One file, two or three paths: the path that sorts first owns the size, in either order.
TEST(AddEntry, HardLinkOwnershipFollowsPathOrder) {
  const std::vector<Entry> folders = {folder(0, R"(C:\a)"), folder(0, R"(C:\b)")};
  auto with = [&](std::vector<Entry> files) {
    std::vector<Entry> entries = folders;
    entries.insert(entries.end(), files.begin(), files.end());
    return entries;
  };
  const StorageSize size{100, 4096};
  const HardLinkCase cases[] = {
      {"takeover",
       with({file(2, R"(C:\b\f)", 100, 4096, 1), file(1, R"(C:\a\f)", 100, 4096, 1)}),
       {{R"(C:\a)", size},
        {R"(C:\b)", {}},
        {R"(C:\)", size},
        {R"(C:\a\f)", size},
        {R"(C:\b\f)", {}}},
       R"(C:\a\f)",
       2},
      {"first stays",
       with({file(1, R"(C:\a\f)", 100, 4096, 1), file(2, R"(C:\b\f)", 100, 4096, 1)}),
       {{R"(C:\a)", size}, {R"(C:\b)", {}}, {R"(C:\)", size}, {R"(C:\b\f)", {}}},
       R"(C:\a\f)",
       2},
      {"third path",
       with({file(2, R"(C:\b\g)", 100, 4096, 1), file(2, R"(C:\b\f)", 100, 4096, 1),
             file(1, R"(C:\a\z)", 100, 4096, 1)}),
       {{R"(C:\a)", size}, {R"(C:\b)", {}}, {R"(C:\)", size}},
       R"(C:\a\z)",
       3},
      {"letter case: stored text decides",
       with({file(1, R"(C:\a\f)", 100, 4096, 1), file(1, R"(C:\a\F)", 100, 4096, 1)}),
       {{R"(C:\a\F)", size}, {R"(C:\a\f)", {}}, {R"(C:\)", size}},
       R"(C:\a\F)",
       2},
  };
  for (const HardLinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    StorageTreeBuilder builder = build(R"(C:\)", NodeKind::drive(), c.entries);
    const StorageNodes& nodes = builder.nodes();
    for (const auto& [path, expected] : c.sizes) {
      EXPECT_EQ(nodes.accounted_size(*find_path(nodes, path)), expected) << path;
    }
    NodeId owner = *find_path(nodes, c.owner);
    for (NodeId id = 3; id < nodes.size(); ++id) {
      EXPECT_EQ(nodes.hard_link(id), (HardLinkInfo{owner, c.paths_seen})) << nodes.path(id);
    }
    EXPECT_EQ(builder.hard_link_owner(testing::identity(1)), owner);
    // Finishing without accounting must reach the same owners.
    StorageTree accounted = finish(std::move(builder));
    StorageTree recomputed = finish(build(R"(C:\)", NodeKind::drive(), c.entries, std::nullopt));
    EXPECT_EQ(recomputed, accounted);
  }
}

TEST(AddEntry, DemoAddersAndLinks) {
  StorageTreeBuilder builder = enable_accounting(new_storage_tree(R"(C:\)", NodeKind::drive()), {});
  ASSERT_EQ(add_demo_folder(builder, 0, R"(C:\Demo)"), 1u);
  ASSERT_EQ(add_demo_file(builder, 1, R"(C:\Demo\a.vhdx)", StorageSize{10, 12},
                          testing::identity(3), EntryFlags(EntryFlags::kSparse)),
            2u);
  ASSERT_EQ(add_demo_restricted(builder, 1, R"(C:\Demo\Locked)"), 3u);
  TreeEntry link;
  link.path = R"(C:\Demo\Shortcut)";
  link.kind = NodeKind::name_surrogate(NameSurrogateKind::SymbolicLink);
  link.link_target = R"(D:\Elsewhere)";
  ASSERT_EQ(add_entry(builder, 1, std::move(link)), 4u);

  const StorageNodes& nodes = builder.nodes();
  EXPECT_EQ(nodes.kind(1), NodeKind::folder());
  EXPECT_EQ(nodes.measured_size(1), std::nullopt);
  EXPECT_EQ(nodes.measured_size(2), (StorageSize{10, 12}));
  EXPECT_EQ(nodes.identity(2), testing::identity(3));
  EXPECT_TRUE(nodes.flags(2).sparse());
  EXPECT_EQ(nodes.kind(3), NodeKind::restricted());
  EXPECT_EQ(nodes.identity(3), std::nullopt);
  EXPECT_EQ(nodes.link_target(4), R"(D:\Elsewhere)");
  EXPECT_EQ(nodes.link_target(2), std::nullopt);
  EXPECT_EQ(children_of(nodes, 1), (std::vector<NodeId>{2, 3, 4}));
  EXPECT_EQ(builder.accounting()->restricted_count, 1u);

  StorageTree tree = finish(std::move(builder));
  auto copied = replace_subtree(tree, 0, tree);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->nodes.link_target(4), R"(D:\Elsewhere)");
  EXPECT_EQ(*copied, tree);
}

TEST(AddEntry, SingleIdentityHasNoHardLink) {
  StorageTreeBuilder builder = build(R"(C:\)", NodeKind::drive(),
                                     {file(0, R"(C:\x)", 1, 1, 1), file(0, R"(C:\y)", 1, 1, 2)});
  EXPECT_FALSE(builder.nodes().hard_link(1).has_value());
  EXPECT_FALSE(builder.nodes().hard_link(2).has_value());
}

// A folder keeps the identity it was listed with, which tells it from another folder later put
// in its place; a folder is never a hard link, not even of a file with the same identity.
TEST(AddEntry, AFolderKeepsItsIdentityAndIsNeverAHardLink) {
  const std::vector<Entry> entries = {
      Entry{0, R"(C:\Data)", NodeKind::folder(), std::nullopt, 11, 0},
      file(1, R"(C:\Data)", 10, 4096, 11),
      file(1, R"(C:\Data)", 10, 4096, 12),
  };
  for (const std::optional<RiskRules>& accounting :
       {std::optional<RiskRules>{}, std::optional{RiskRules{}}}) {
    StorageTree tree = finish(build(R"(C:\)", NodeKind::drive(), entries, accounting));
    for (bool reaccounted : {false, true}) {
      if (reaccounted) {
        ASSERT_TRUE(reaccount_tree(tree));
      }
      const std::string when = std::string(accounting ? "accounting" : "no accounting") +
                               (reaccounted ? ", reaccounted" : "");
      EXPECT_EQ(tree.nodes.identity(1), testing::identity(11)) << when;
      EXPECT_FALSE(tree.nodes.hard_link(1)) << when;
      EXPECT_FALSE(tree.nodes.hard_link(2)) << when;
      EXPECT_EQ(tree.nodes.accounted_size(1), (StorageSize{20, 8192})) << when;
    }
  }
}

// The owner table keeps runs of neighbouring file ids together; whatever the pattern of ids,
// only equal identities may meet.
TEST(AddEntry, HardLinksAreFoundWhateverTheIdPattern) {
  struct Pattern {
    const char* name;
    FileIdentity (*id)(std::uint64_t i);
  };
  const Pattern patterns[] = {
      {"sequential", [](std::uint64_t i) { return testing::identity(i); }},
      {"stride 64", [](std::uint64_t i) { return testing::identity(i * 64); }},
      {"stride 4096", [](std::uint64_t i) { return testing::identity(i << 12); }},
      {"only the high half differs",
       [](std::uint64_t i) {
         FileIdentity id = testing::identity(5);
         id.file_id[15] = static_cast<std::uint8_t>(i);
         id.file_id[14] = static_cast<std::uint8_t>(i >> 8);
         return id;
       }},
      {"only the volume differs", [](std::uint64_t i) { return testing::identity(5, i); }},
  };
  constexpr std::uint64_t kFiles = 3000;
  for (const Pattern& pattern : patterns) {
    SCOPED_TRACE(pattern.name);
    StorageTreeBuilder builder =
        enable_accounting(new_storage_tree(R"(C:\)", NodeKind::drive()), RiskRules{});
    // Every third identity gets a second path after all first paths are in.
    for (std::uint64_t pass = 0; pass < 2; ++pass) {
      for (std::uint64_t i = 0; i < kFiles; i += pass == 0 ? 1 : 3) {
        TreeEntry entry;
        entry.path = "C:\\p" + std::to_string(pass) + "_" + std::to_string(i);
        entry.measured_size = StorageSize{1, 1};
        entry.identity = pattern.id(i);
        ASSERT_TRUE(add_entry(builder, 0, std::move(entry)));
      }
    }
    const StorageNodes& nodes = builder.nodes();
    for (std::uint64_t i = 0; i < kFiles; ++i) {
      NodeId first = 1 + i;
      ASSERT_EQ(builder.hard_link_owner(pattern.id(i)), first) << i;
      EXPECT_EQ(nodes.hard_link(first).has_value(), i % 3 == 0) << i;
    }
    EXPECT_EQ(nodes.accounted_size(0), (StorageSize{kFiles, kFiles}));
    StorageTree accounted = finish(std::move(builder));
    StorageTree recomputed = accounted;
    ASSERT_TRUE(reaccount_tree(recomputed));
    EXPECT_EQ(recomputed, accounted);
  }
}

// A generated tree whose entry paths take the forms callers hand in: the parent's path and one
// separator (either kind), doubled separators, dot names, a parent written in other case,
// names in mixed case, outside ASCII or with bytes that are not UTF-8, and names that hit the
// known-location rules.
struct GeneratedTree {
  std::string root;
  NodeKind root_kind = NodeKind::folder();
  std::vector<Entry> entries;
  std::vector<std::string> folder_paths;  // the root's first
};

std::string upper_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

GeneratedTree generated_tree(std::mt19937& random) {
  static const std::pair<const char*, NodeKind> kRoots[] = {
      {R"(C:\)", NodeKind::drive()},
      {"C:", NodeKind::drive()},
      {R"(D:\Data)", NodeKind::folder()},
      {R"(d:\data\)", NodeKind::folder()},
      {R"(\\?\C:\Root)", NodeKind::folder()},
      {R"(\\srv\share)", NodeKind::folder()},
      {R"(\\?\UNC\srv\share\x)", NodeKind::folder()},
      {"C:/mixed/", NodeKind::folder()},
      {R"(\\)", NodeKind::folder()},
      {R"(\a)", NodeKind::folder()},
      {R"(x\..)", NodeKind::folder()},
      {R"(\\?)", NodeKind::folder()},
      {R"(\\?\UNC)", NodeKind::folder()},
      {R"(\\?\UNC\)", NodeKind::folder()},
      {R"(C:\Users\User1\AppData\Local)", NodeKind::folder()},
  };
  static constexpr std::string_view kNames[] = {"Windows",
                                                "Users",
                                                "User1",
                                                "AppData",
                                                "Local",
                                                "Temp",
                                                "Cache",
                                                "Downloads",
                                                "Program Files",
                                                "Steam",
                                                "steamapps",
                                                "Docker",
                                                "wsl",
                                                "ext4.vhdx",
                                                "docker_data.vhdx",
                                                "OneDrive - Work",
                                                "OneDrive",
                                                "$Recycle.Bin",
                                                "System Volume Information",
                                                "WindowsApps",
                                                "pagefile.sys",
                                                "ProgramData",
                                                "MobileSync",
                                                "Backup",
                                                "Google",
                                                "LocalCache",
                                                "data",
                                                "a",
                                                "b",
                                                "Überweisungen",
                                                "ΟΔΟΣ",
                                                "Σ",
                                                "ΑΣ.txt",
                                                "İstanbul",
                                                "Bac\u212Aup",
                                                "x\xED\xB2\x80",
                                                "\xFF",
                                                ".",
                                                "..",
                                                "...",
                                                "a:",
                                                "x y",
                                                ""};
  std::uniform_int_distribution<int> percent(0, 99);
  GeneratedTree tree;
  const auto& [root, kind] = kRoots[random() % std::size(kRoots)];
  tree.root = root;
  tree.root_kind = kind;
  tree.folder_paths.push_back(tree.root);
  std::vector<NodeId> folders = {0};
  for (int i = 0; i < 150; ++i) {
    // Mostly below one of the newest folders, as a scan fills one directory at a time.
    const std::size_t pick =
        folders.size() - 1 - random() % std::min<std::size_t>(folders.size(), 6);
    std::string name(kNames[random() % std::size(kNames)]);
    if (percent(random) < 30) name = upper_ascii(std::move(name));
    const int form = percent(random);
    std::string path = form < 5 ? upper_ascii(tree.folder_paths[pick]) : tree.folder_paths[pick];
    if (form >= 5 && form < 10) {
      path += '/';
    } else if (form >= 10 && form < 13) {
      path += R"(\\)";
    } else if (path.empty() || (path.back() != '\\' && path.back() != '/') || form < 16) {
      path += '\\';
    }
    path += name;
    const int what = percent(random);
    if (what < 30) {
      tree.entries.push_back(folder(folders[pick], path));
      folders.push_back(tree.entries.size());
      tree.folder_paths.push_back(path);
    } else if (what < 95) {
      tree.entries.push_back(file(folders[pick], path, 1, 1));
    } else {
      tree.entries.push_back(node(folders[pick], path, NodeKind::restricted()));
    }
  }
  return tree;
}

// Rule entries at every depth of the tree, in raw forms that normalize to its paths.
RiskRules generated_rules(std::mt19937& random, const GeneratedTree& tree) {
  RiskRules rules = random() % 3 == 0 ? standard_rules() : RiskRules{};
  rules.include_known_locations = random() % 4 != 0;
  for (int i = static_cast<int>(random() % 8); i > 0; --i) {
    const std::string& path = random() % 2 == 0
                                  ? tree.folder_paths[random() % tree.folder_paths.size()]
                                  : tree.entries[random() % tree.entries.size()].path;
    switch (random() % 5) {
      case 0:
        rules.protected_exact.push_back(normalize_windows_path(path));
        break;
      case 1:
        rules.protected_subtrees.push_back(normalize_windows_path(path));
        break;
      case 2:
        rules = add_managed_exact(std::move(rules), path);
        break;
      case 3:
        rules = add_managed_subtree(std::move(rules), path);
        break;
      default:
        rules = add_caution_subtree(std::move(rules), path);
        break;
    }
  }
  return rules;
}

// Each node's own risk is the rules applied to its whole normalized path (a drive root's is
// Protected), and its subtree risk the highest own risk below it.
void expect_whole_path_risks(const StorageNodes& nodes, const RiskRules& rules,
                             int (&levels_seen)[4]) {
  std::vector<RiskLevel> expected(nodes.size());
  for (NodeId id = 0; id < nodes.size(); ++id) {
    expected[id] = id == 0 && nodes.kind(0) == NodeKind::drive()
                       ? RiskLevel::Protected
                       : classify_risk(rules, normalize_windows_path(nodes.path(id)));
    ASSERT_EQ(nodes.own_risk(id), expected[id]) << nodes.path(id) << "\n" << rules;
    ++levels_seen[static_cast<int>(expected[id])];
  }
  for (NodeId id = nodes.size(); id-- > 1;) {
    const NodeId parent = *nodes.parent(id);
    expected[parent] = std::max(expected[parent], expected[id]);
  }
  for (NodeId id = 0; id < nodes.size(); ++id)
    ASSERT_EQ(nodes.risk(id), expected[id]) << nodes.path(id);
}

// Most entries are classified from their parent's trail and their own name, while the tree is
// built and when it is finished under other rules; every level must be that of the rules
// applied to the entry's whole normalized path.
TEST(AddEntry, RisksEqualTheRulesAppliedToEachWholePath) {
  std::mt19937 random(1105);
  int levels_seen[4] = {};
  for (int round = 0; round < 300; ++round) {
    const GeneratedTree generated = generated_tree(random);
    const RiskRules rules = generated_rules(random, generated);
    StorageTreeBuilder builder =
        build(generated.root, generated.root_kind, generated.entries, rules);
    ASSERT_NO_FATAL_FAILURE(expect_whole_path_risks(builder.nodes(), rules, levels_seen));
    const RiskRules others = generated_rules(random, generated);
    const StorageTree tree = finish(std::move(builder), others);
    ASSERT_NO_FATAL_FAILURE(expect_whole_path_risks(tree.nodes, others, levels_seen));
  }
  for (int count : levels_seen) EXPECT_GT(count, 1000);
}

// Probes never wrap: entries whose home is the table's last slot run on past it, and keep
// being found while the table grows below them.
TEST(IdentityOwnerTable, KeysSharingTheLastHomeRunPastIt) {
  constexpr std::uint32_t kFiles = 1500;  // two doublings
  std::vector<Entry> files;
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    files.push_back(file(0, "C:\\f" + std::to_string(i), 1, 1, i));
  }
  const StorageTreeBuilder builder = build(R"(C:\)", NodeKind::drive(), files, std::nullopt);
  detail::IdentityOwnerTable table;
  constexpr std::uint32_t kLastHome = 0xFFFFFFFFu;  // the last slot at every size
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    bool inserted = false;
    table.find_or_insert(testing::identity(i), kLastHome, builder.nodes(), i + 1, inserted);
    ASSERT_TRUE(inserted) << i;
  }
  EXPECT_EQ(table.size(), kFiles);
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    const auto* slot = table.find(testing::identity(i), kLastHome, builder.nodes());
    ASSERT_NE(slot, nullptr) << i;
    EXPECT_EQ(slot->node_plus_one, i + 2) << i;
    bool inserted = true;
    EXPECT_EQ(table.find_or_insert(testing::identity(i), kLastHome, builder.nodes(), 0, inserted)
                  .node_plus_one,
              i + 2);
    EXPECT_FALSE(inserted);
  }
  EXPECT_EQ(table.find(testing::identity(kFiles), kLastHome, builder.nodes()), nullptr);
}

TEST(AddEntry, SizeOverflowNamesTheFolder) {
  StorageTreeBuilder builder =
      build(R"(C:\)", NodeKind::drive(), {folder(0, R"(C:\big)"), file(1, R"(C:\big\a)", 1, kMax)});
  auto added = add_entry(builder, 1, testing::tree_entry(file(1, R"(C:\big\b)", 1, 1)));
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error(), StorageTreeBuildError::size_overflow(1));
  EXPECT_EQ(added.error().message(), "size overflow at node 1");
  EXPECT_EQ(builder.nodes().size(), 4u);  // the entry stays; nothing is rolled back

  auto finished = apply_volume_usage(
      build(R"(C:\)", NodeKind::drive(),
            {folder(0, R"(C:\big)"), file(1, R"(C:\big\a)", 1, kMax), file(1, R"(C:\big\b)", 1, 1)},
            std::nullopt),
      {}, std::nullopt);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error(), StorageTreeBuildError::size_overflow(1));
}

TEST(AddEntry, CapacityGrowsByTheFixedRule) {
  StorageTreeBuilder builder = build(R"(C:\)", NodeKind::drive(), {});
  EXPECT_EQ(builder.nodes().capacity(), 1u);
  std::vector<std::pair<std::size_t, std::size_t>> grown;  // (length before, new capacity)
  for (int i = 0; i < 400; ++i) {
    std::size_t before = builder.nodes().capacity();
    std::size_t length = builder.nodes().size();
    ASSERT_TRUE(
        add_entry(builder, 0, testing::tree_entry(file(0, "C:\\f" + std::to_string(i), 1, 1))));
    if (builder.nodes().capacity() != before)
      grown.emplace_back(length, builder.nodes().capacity());
  }
  const std::vector<std::pair<std::size_t, std::size_t>> expected = {
      {1, 65}, {65, 129}, {129, 129 + 96}, {225, 225 + 168}, {393, 393 + 294}};
  EXPECT_EQ(grown, expected);
}

TEST(MarkOperations, ChangeOnlyTheKind) {
  StorageTreeBuilder builder =
      build(R"(C:\)", NodeKind::drive(), {folder(0, R"(C:\locked)"), folder(0, R"(C:\mnt)")});
  StorageNode before = builder.nodes().node(1);
  mark_restricted(builder, 1);
  mark_volume_mount_point(builder, 2);
  StorageNode after = builder.nodes().node(1);
  EXPECT_EQ(after.kind, NodeKind::restricted());
  after.kind = before.kind;
  EXPECT_EQ(after, before);
  EXPECT_EQ(builder.nodes().kind(2), NodeKind::name_surrogate(NameSurrogateKind::VolumeMountPoint));
  EXPECT_EQ(builder.accounting()->restricted_count, 1u);
  auto added = add_entry(builder, 1, testing::tree_entry(file(1, R"(C:\locked\x)", 1, 1)));
  EXPECT_EQ(added.error(), StorageTreeBuildError::parent_cannot_have_children(1));
  EXPECT_EQ(finish(std::move(builder)).restricted_count, 1u);
}

struct VolumeCase {
  const char* name;
  NodeKind root_kind;
  std::vector<Entry> entries;
  std::optional<VolumeUsage> usage;
  std::optional<FileSystemKind> builder_file_system;
  std::optional<std::uint64_t> unknown_on_disk;  // the Unknown Space node's bytes, if made
  std::vector<ApproximationReason> reasons;
};

TEST(ApplyVolumeUsage, UnknownSpaceAndApproximationReasons) {
  const std::vector<Entry> sixty = {folder(0, R"(C:\data)"),
                                    file(1, R"(C:\data\a.bin)", 50 * kGiB, 60 * kGiB)};
  const VolumeCase cases[] = {
      {"used above measured",
       NodeKind::drive(),
       sixty,
       VolumeUsage{100 * kGiB, FileSystemKind::Ntfs},
       std::nullopt,
       40 * kGiB,
       {}},
      {"used equal to measured",
       NodeKind::drive(),
       sixty,
       VolumeUsage{60 * kGiB, FileSystemKind::Ntfs},
       std::nullopt,
       std::nullopt,
       {}},
      {"used below measured",
       NodeKind::drive(),
       sixty,
       VolumeUsage{kGiB, FileSystemKind::Ntfs},
       std::nullopt,
       std::nullopt,
       {}},
      {"ReFS drive with deduplicated content",
       NodeKind::drive(),
       {file(0, R"(C:\d.bin)", 10, 10, std::nullopt, EntryFlags::kDeduplicated)},
       VolumeUsage{10, FileSystemKind::ReFs},
       std::nullopt,
       std::nullopt,
       {ApproximationReason::ReFsBlockCloning, ApproximationReason::DeduplicatedContent}},
      {"folder scan on ReFS",
       NodeKind::folder(),
       sixty,
       std::nullopt,
       FileSystemKind::ReFs,
       std::nullopt,
       {ApproximationReason::ReFsBlockCloning}},
      {"usage given for the file system wins",
       NodeKind::drive(),
       {},
       VolumeUsage{0, FileSystemKind::Ntfs},
       FileSystemKind::ReFs,
       std::nullopt,
       {}},
  };
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool accounting : {true, false}) {
      StorageTreeBuilder builder =
          build(R"(C:\)", c.root_kind, c.entries,
                accounting ? std::optional<RiskRules>(RiskRules{}) : std::nullopt);
      builder.set_file_system(c.builder_file_system);
      StorageTree tree = finish(std::move(builder), {}, c.usage);
      EXPECT_EQ(tree.approximation_reasons, c.reasons);
      EXPECT_EQ(tree.volume_used_bytes,
                c.usage ? std::optional(c.usage->used_bytes) : std::nullopt);
      EXPECT_EQ(tree.file_system,
                c.usage ? std::optional(c.usage->file_system) : c.builder_file_system);
      if (!c.unknown_on_disk) {
        EXPECT_FALSE(tree.unknown_space_id.has_value());
        continue;
      }
      ASSERT_TRUE(tree.unknown_space_id.has_value());
      NodeId unknown = *tree.unknown_space_id;
      const StorageNodes& nodes = tree.nodes;
      EXPECT_EQ(unknown, nodes.size() - 1);
      EXPECT_EQ(nodes.last_child(0), unknown);
      EXPECT_EQ(nodes.path(unknown), R"(C:\Unknown Space)");
      EXPECT_EQ(nodes.kind(unknown), NodeKind::unknown_space());
      EXPECT_EQ(nodes.accounted_size(unknown), (StorageSize{0, *c.unknown_on_disk}));
      EXPECT_EQ(nodes.risk(unknown), RiskLevel::Safe);
      EXPECT_EQ(nodes.accounted_size(0), (StorageSize{50 * kGiB, c.usage->used_bytes}));
    }
  }
}

TEST(ApplyVolumeUsage, UnknownSpaceJoinsARootPathWithoutItsSeparator) {
  StorageTree tree = finish(build(R"(\\?\Volume{AB12})", NodeKind::drive(), {}), {},
                            VolumeUsage{10, FileSystemKind::Other});
  EXPECT_EQ(tree.nodes.path(*tree.unknown_space_id), R"(\\?\Volume{AB12}\Unknown Space)");
}

TEST(ApplyVolumeUsage, VolumeUsageRequiresADrive) {
  auto tree = apply_volume_usage(build(R"(C:\Data)", NodeKind::folder(), {}), {},
                                 VolumeUsage{10, FileSystemKind::Ntfs});
  EXPECT_EQ(tree.error(), StorageTreeBuildError::volume_usage_requires_drive());
}

TEST(ApplyVolumeUsage, OtherRulesRecomputeEveryRisk) {
  const std::vector<Entry> entries = {folder(0, R"(C:\Windows)"),
                                      file(1, R"(C:\Windows\x.dll)", 1, 1)};
  StorageTree tree =
      finish(build(R"(C:\)", NodeKind::drive(), entries, RiskRules{}), standard_rules());
  EXPECT_EQ(tree.nodes.own_risk(2), RiskLevel::Protected);
  EXPECT_EQ(tree.nodes.risk(1), RiskLevel::Protected);
  EXPECT_EQ(tree.risk_rules, standard_rules());
  EXPECT_EQ(tree, finish(build(R"(C:\)", NodeKind::drive(), entries, standard_rules()),
                         standard_rules()));
}

// A tree with a bit of everything: hard links in both orders, flags, a restricted folder, a
// link, risky places, and volume usage that leaves an Unknown Space.
std::vector<Entry> mixed_entries() {
  return {
      folder(0, R"(C:\Users)"),
      folder(1, R"(C:\Users\User1)"),
      folder(2, R"(C:\Users\User1\Downloads)"),
      file(3, R"(C:\Users\User1\Downloads\setup.exe)", 5000, 8192, 11),
      folder(0, R"(C:\Windows)"),
      file(5, R"(C:\Windows\notepad.exe)", 300, 4096, 11),
      file(5, R"(C:\Windows\cloud.txt)", 10, 0, 12, EntryFlags::kCloudOnly),
      node(2, R"(C:\Users\User1\AppData)", NodeKind::restricted()),
      node(0, R"(C:\link)", NodeKind::name_surrogate(NameSurrogateKind::SymbolicLink)),
      file(3, R"(C:\Users\User1\Downloads\b.iso)", 1000, 1024, 13),
      file(3, R"(C:\Users\User1\Downloads\A.iso)", 1000, 1024, 13),
      file(0, R"(C:\pagefile.sys)", 70000, 73728),
  };
}

TEST(ReaccountTree, MatchesBuildingWithAccountingAndIsIdempotent) {
  RiskRules rules = standard_rules();
  VolumeUsage usage{200000, FileSystemKind::Ntfs};
  StorageTree accounted =
      finish(build(R"(C:\)", NodeKind::drive(), mixed_entries(), rules), rules, usage);
  StorageTree without =
      finish(build(R"(C:\)", NodeKind::drive(), mixed_entries(), std::nullopt), rules, usage);
  EXPECT_EQ(without, accounted);
  ASSERT_TRUE(accounted.unknown_space_id.has_value());

  StorageTree again = accounted;
  ASSERT_TRUE(reaccount_tree(again));
  EXPECT_EQ(again, accounted);
  ASSERT_TRUE(reaccount_tree(again));
  EXPECT_EQ(again, accounted);
  EXPECT_EQ(accounted.restricted_count, 1u);
  EXPECT_EQ(accounted.nodes.accounted_size(0).size_on_disk_bytes, 200000u);
}

TEST(ReaccountTree, UnknownSpaceStaysWhenTheMeasuredSizeCatchesUp) {
  StorageTree tree =
      finish(build(R"(C:\)", NodeKind::drive(), {node(0, R"(C:\locked)", NodeKind::restricted())}),
             {}, VolumeUsage{1000, FileSystemKind::Ntfs});
  NodeId unknown = *tree.unknown_space_id;
  StorageTree elevated =
      finish(build(R"(C:\locked)", NodeKind::folder(), {file(0, R"(C:\locked\big)", 1200, 1200)}));
  merge_elevated_top_ups(tree, 1, elevated);
  ASSERT_TRUE(reaccount_tree(tree));
  EXPECT_EQ(tree.unknown_space_id, unknown);
  EXPECT_EQ(tree.nodes.accounted_size(unknown), StorageSize{});
  EXPECT_EQ(tree.nodes.accounted_size(0), (StorageSize{1200, 1200}));
  EXPECT_EQ(tree.restricted_count, 0u);
}

TEST(ReaccountTree, SizeOverflowIsReported) {
  StorageTree tree =
      finish(build(R"(C:\)", NodeKind::drive(),
                   {node(0, R"(C:\locked)", NodeKind::restricted()), file(0, R"(C:\a)", 1, kMax)}));
  StorageTree elevated =
      finish(build(R"(C:\locked)", NodeKind::folder(), {file(0, R"(C:\locked\b)", 1, 1)}));
  merge_elevated_top_ups(tree, 1, elevated);
  EXPECT_EQ(reaccount_tree(tree).error(), StorageTreeBuildError::size_overflow(0));
}

}  // namespace
}  // namespace tallowbee::storage
