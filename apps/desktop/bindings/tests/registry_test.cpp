/*
 * Checks the metadata collected from the real command table: the commands and their order, the set
 * of registered types, the wire arguments, and the fields, docs and declaration sites of chosen
 * types. Each test collects afresh, so no state passes between tests. The helpers look types and
 * fields up by name and throw when one is absent, which ends the test with the name in the
 * message. The expected lists are written out by hand, so a change to a command or a wire type has
 * to be repeated here.
 */
#include "tallowbee/bindings/command_metadata.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tallowbee::bindings {
namespace {

// The registry travels with the commands because their types are references by identity, which
// mean nothing without the registry that holds the definitions.
struct Collected {
  TypeRegistry types;
  std::vector<CommandDescription> commands;
};

Collected collect() {
  Collected c;
  // The registry is filled through the reference while the commands are built, so both members are
  // complete once this call returns.
  c.commands = collect_command_metadata(c.types);
  return c;
}

// The result points into c.types, so c must outlive it and must not be collected into again while
// it is in use.
const NamedType& named(const Collected& c, std::string_view name) {
  const NamedType* t = c.types.find(name);
  if (t == nullptr) throw std::runtime_error("not registered: " + std::string(name));
  return *t;
}

// Finds a field by its wire name, such as filesDiscovered. For a struct the variant is ignored;
// for an enumeration it selects the variant whose fields are searched, as in ("CleanupProgress",
// "total", "checked").
const FieldDescription& field(const Collected& c, std::string_view type, std::string_view name,
                              std::string_view variant = {}) {
  const NamedType& t = named(c, type);
  const std::vector<FieldDescription>* fields = nullptr;
  if (const auto* s = std::get_if<StructShape>(&t.shape)) {
    fields = &s->fields;
  } else {
    for (const auto& v : std::get<EnumShape>(t.shape).variants) {
      if (v.name == variant) fields = &v.fields;
    }
  }
  // Still null when the type is an enumeration and no variant has the given name; that case ends
  // in the same exception as an unknown field.
  if (fields != nullptr) {
    for (const auto& f : *fields) {
      if (f.name == name) return f;
    }
  }
  throw std::runtime_error("no field " + std::string(type) + "." + std::string(name));
}

// The order matters beyond this test: the generated module lists its functions in the same order,
// so moving a command in the table changes the committed bindings.
TEST(CommandMetadata, DescribesTheTableInOrder) {
  const auto c = collect();
  const std::vector<std::string_view> expected = {
      "app_info", "telemetry_consent", "set_telemetry_consent", "native_telemetry_ready",
      "native_telemetry_state", "open_privacy_page", "open_download_page", "open_demo_mode",
      "elevated_rescan", "get_item_inspection", "open_item", "reveal_item",
      "show_item_properties", "list_drives", "list_pinned_folders", "pin_folder", "unpin_folder",
      "forget_results", "open_in_file_explorer", "show_properties", "start_scan", "rescan_path",
      "list_scans", "subscribe_scan_progress", "cancel_scan", "get_scan_result",
      "get_folder_children", "update_state", "check_for_update", "download_update",
      "update_install_blocker", "install_update", "subscribe_update_progress",
      "get_cleanup_basket", "add_to_cleanup_basket", "remove_from_cleanup_basket",
      "clear_cleanup_basket", "reveal_cleanup_basket_item", "validate_cleanup_plan",
      "move_to_recycle_bin", "permanently_delete", "open_windows_settings", "window_minimize",
      "window_toggle_maximize", "window_close", "window_is_maximized",
      "window_apply_view_layout"};
  std::vector<std::string_view> names;
  for (const auto& d : c.commands) names.push_back(d.name);
  EXPECT_EQ(names, expected);

  // Positions in the list above, counted from 1: 6 is open_privacy_page and 42 is
  // open_windows_settings. Inserting a command shifts the positions after it, so these numbers
  // must then be moved as well.
  const std::set<std::size_t> asynchronous = {6,  7,  8,  9,  10, 11, 12, 13, 19,
                                              20, 29, 30, 32, 38, 39, 40, 41, 42};
  // The commands that cannot fail. Their generated functions return the bare value instead of the
  // Result envelope.
  const std::set<std::string_view> plain = {"app_info", "update_state", "update_install_blocker",
                                            "subscribe_update_progress"};
  // Built from the registered identity, so the comparison below covers the declaration site
  // through the hash, not just the name.
  const DataType command_error = DataType::named(named(c, "CommandError").identity);
  for (std::size_t i = 0; i < c.commands.size(); ++i) {
    const auto& d = c.commands[i];
    // The loop counts from 0 and the set from 1, hence i + 1.
    EXPECT_EQ(d.asynchronous, asynchronous.contains(i + 1)) << d.name;
    EXPECT_EQ(d.result.fallible(), !plain.contains(d.name)) << d.name;
    // The error is dereferenced, so it is looked at only after fallible() has confirmed that there
    // is one.
    if (d.result.fallible()) {
      EXPECT_EQ(*d.result.error, command_error) << d.name;
    }
  }
}

TEST(CommandMetadata, RegistersEveryTypeOnce) {
  // Not const, because the second collection at the end of the test writes to the same registry.
  auto c = collect();
  // 78 named types of the program and the shell's channel type.
  const std::set<std::string_view> expected = {
      "CommandError", "AppInfo", "ConsentDecision", "TelemetryConsentState",
      "TelemetryConsentRequest", "NativeTelemetrySnapshot", "SettingsSection", "ItemRequest",
      "ItemInspection", "ItemMetadata", "AccessStatus", "CloudState", "ItemPreview",
      "PreviewKind", "PreviewUnavailableReason", "MediaMetadata", "MediaKind", "SourceRef",
      "ScanRecordSummary", "PinnedFolderSummary", "PinFolderRequest", "DriveType", "FileSystem",
      "DriveSummary", "StartScanRequest", "StartScanResponse", "RescanPathRequest", "ScanStatus",
      "ScanProgress", "ScanSource", "ScanListing", "ItemType", "RiskLevel", "KnownLocation",
      "StorageItem", "ContainedStatus", "HierarchySegment", "HierarchyNode", "ScanResult",
      "ElevatedRescanOfferMetadata", "ChildrenSort", "SortDirection", "ChildrenFilter",
      "FolderChildrenRequest", "FolderChild", "FolderChildrenPage", "BasketAddRequest",
      "BasketRemoveRequest", "BasketUpdateStatus", "BasketOverlapState", "BasketExistenceState",
      "CleanupBasketItem", "CleanupBasket", "BasketUpdate", "CleanupReviewState",
      "CleanupReviewChange", "CleanupPlanItem", "CleanupReviewFingerprint", "CleanupPlan",
      "DeletionStatus", "DeletionDisposition", "DeletionRequest", "DeletionApproval",
      "DeletionOutcome", "DeletionReport", "CleanupProgress", "ElevatedRescanScope",
      "ElevatedRescanRequest", "ElevatedProgressStatus", "ElevatedRescanProgress",
      "ElevatedRescanStatus", "ElevatedRescanResult", "UpdateTrigger", "UpdateInstaller",
      "UpdateStage", "UpdateFailureReason", "UpdateStatus", "WindowView", "Channel"};
  EXPECT_EQ(c.types.size(), 79u);
  // A multiset keeps duplicates: two types of the same name declared at different sites have
  // different identities and are both registered, and here the repeated name makes the comparison
  // fail.
  std::multiset<std::string_view> registered;
  for (const NamedType* t : c.types.types()) registered.insert(t->name);
  EXPECT_EQ(registered, std::multiset<std::string_view>(expected.begin(), expected.end()));

  // Describing the commands again only refers to what is registered.
  collect_command_metadata(c.types);
  // On the second pass reserve finds the identities already present and returns false. A growing
  // count would mean that an identity is not stable from one call to the next.
  EXPECT_EQ(c.types.size(), 79u);
}

// Parameters supplied by the shell must not show up here, and the remaining ones must keep their
// declared order, since the generated functions take their arguments by position.
TEST(CommandMetadata, ArgumentsAreTheWireArgumentsInDeclarationOrder) {
  const auto c = collect();
  // Copies the names and types into pairs so that a whole argument list can be compared at once. A
  // name that matches no command gives an empty list, the same answer as a command without wire
  // arguments.
  const auto arguments = [&](std::string_view command) {
    std::vector<std::pair<std::string, DataType>> out;
    for (const auto& d : c.commands) {
      if (d.name != command) continue;
      for (const auto& a : d.arguments) out.emplace_back(a.name, a.type);
    }
    return out;
  };
  const auto ref = [&](std::string_view name) { return DataType::named(named(c, name).identity); };
  // Rebuilds what channel_of returns: a reference to the one registered Channel, with the payload
  // type as its single generic argument.
  const auto channel = [&](std::string_view payload) {
    return DataType::named(named(c, "Channel").identity, {ref(payload)});
  };
  using Args = std::vector<std::pair<std::string, DataType>>;
  // An empty list stands for a command that takes nothing from the page; its generated call passes
  // the command name alone.
  EXPECT_EQ(arguments("list_drives"), Args{});
  EXPECT_EQ(arguments("open_demo_mode"), Args{});
  // Names stay in snake case in the metadata. The renderer turns them into the page's keys, so
  // scan_id becomes scanId there.
  EXPECT_EQ(arguments("get_scan_result"),
            (Args{{"scan_id", DataType::of(Primitive::string)},
                  {"focus_id", DataType::nullable(DataType::of(Primitive::u64))}}));
  EXPECT_EQ(arguments("window_apply_view_layout"),
            (Args{{"view", ref("WindowView")},
                  {"animate", DataType::of(Primitive::boolean)},
                  {"home_height", DataType::nullable(DataType::of(Primitive::f64))}}));
  EXPECT_EQ(arguments("start_scan"),
            (Args{{"request", ref("StartScanRequest")}, {"on_progress", channel("ScanProgress")}}));
  EXPECT_EQ(arguments("subscribe_update_progress"),
            (Args{{"on_progress", channel("UpdateStatus")}}));
  EXPECT_EQ(arguments("unpin_folder"), (Args{{"pin_id", DataType::of(Primitive::u64)}}));

  // Two results at the edges: a command that cannot fail but may have no answer, which is nullable
  // text, and a fallible one with nothing to return, which is the unit and is rendered as null.
  for (const auto& d : c.commands) {
    if (d.name == "update_install_blocker") {
      EXPECT_EQ(d.result.ok, DataType::nullable(DataType::of(Primitive::string)));
    }
    if (d.name == "open_privacy_page") {
      EXPECT_EQ(d.result.ok, DataType::unit());
    }
  }
  // A non-empty generics list is also what makes the renderer leave Channel out of the
  // declarations, as the page imports that class from its bridge.
  EXPECT_EQ(named(c, "Channel").generics, std::vector<std::string>{"Payload"});
}

// The declaration key goes into the identity hash, so a changed module, line or column gives a
// type a new identity even when its name and fields stay the same.
TEST(TypeDescriptions, ModulesAndDeclarationKeys) {
  const auto c = collect();
  // A prefix that ends after the module leaves the line and column open; one that goes on with two
  // numbers pins them too.
  struct Case {
    std::string_view type, key_prefix;
  };
  const Case cases[] = {
      {"CommandError", "::tallowbee_lib::error:"},
      {"AppInfo", "::tallowbee_lib::commands::app:"},
      {"TelemetryConsentRequest", "::tallowbee_lib::commands::app:"},
      {"NativeTelemetrySnapshot", "::tallowbee_lib::telemetry:"},
      {"SettingsSection", "::tallowbee_lib::commands::guidance:"},
      {"ItemRequest", "::tallowbee_lib::commands::inspection:"},
      {"SourceRef", "::tallowbee_lib::commands::overview:"},
      {"PinFolderRequest", "::tallowbee_lib::commands::overview:"},
      {"StartScanRequest", "::tallowbee_lib::commands::storage:"},
      {"CleanupProgress", "::tallowbee_lib::commands::storage:"},
      {"ElevatedRescanResult", "::tallowbee_lib::commands::elevation:"},
      {"UpdateStatus", "::tallowbee_lib::commands::update:"},
      {"WindowView", "::tallowbee_lib::window_layout:"},
      // Fixed by the inspection protocol.
      {"AccessStatus", "::tallowbee_lib::inspection:44:69"},
      {"CloudState", "::tallowbee_lib::inspection:52:69"},
      {"ItemMetadata", "::tallowbee_lib::inspection:59:63"},
      {"ItemInspection", "::tallowbee_lib::inspection:80:63"},
      {"MediaKind", "::tallowbee_inspection_worker:57:69"},
      {"MediaMetadata", "::tallowbee_inspection_worker:64:63"},
      {"PreviewKind", "::tallowbee_inspection_worker:107:69"},
      {"PreviewUnavailableReason", "::tallowbee_inspection_worker:115:69"},
      {"ItemPreview", "::tallowbee_inspection_worker:128:63"},
  };
  for (const auto& k : cases) {
    const NamedType& t = named(c, k.type);
    EXPECT_TRUE(t.declaration_key.starts_with(k.key_prefix)) << k.type << ": " << t.declaration_key;
    // The location names the declaring file with the same line and column.
    const std::string position = t.declaration_key.substr(t.declaration_key.rfind(':', t.declaration_key.rfind(':') - 1));
    // The two nested rfind calls step back over the last two colons, so the key
    // "::tallowbee_lib::inspection:44:69" yields ":44:69", which the location must end with.
    EXPECT_TRUE(t.location.ends_with(position)) << k.type << ": " << t.location;
    EXPECT_TRUE(t.location.starts_with("tallowbee/commands/")) << t.location;
  }
  // Same name, file, line and column; just the module differs, and that has to be enough to tell
  // the two types apart.
  EXPECT_NE(identity_of("Twin", {"a", "a.h", 1, 1}), identity_of("Twin", {"b", "a.h", 1, 1}));
}

// Optional and nullable are separate properties. ScanResult.revision is both and is rendered as
// "revision?: number | null", while StorageItem.parentId is just nullable and becomes "parentId:
// number | null", a key that is always present.
TEST(TypeDescriptions, FieldTypesFlagsAndDocs) {
  const auto c = collect();
  struct Case {
    // The variant is empty for structs and names the variant to search for tagged unions.
    std::string_view type, variant, field;
    DataType expected;
    bool optional;
    bool has_doc;
  };
  // Both are rendered as number, so a mix-up between them would not show in the generated module;
  // the metadata keeps them apart and is checked here.
  const auto u64 = DataType::of(Primitive::u64);
  const auto usize = DataType::of(Primitive::usize);
  const auto ref = [&](std::string_view name) { return DataType::named(named(c, name).identity); };
  const Case cases[] = {
      {"ScanProgress", "", "filesDiscovered", usize, false, false},
      {"ScanProgress", "", "bytesMeasured", u64, false, false},
      {"ScanProgress", "", "status", ref("ScanStatus"), false, false},
      {"ElevatedRescanProgress", "", "targetIndex", usize, false, false},
      {"ElevatedRescanProgress", "", "filesDiscovered", u64, false, false},
      {"FolderChildrenRequest", "", "page", usize, false, false},
      {"FolderChildrenRequest", "", "search", DataType::nullable(DataType::of(Primitive::string)),
       false, false},
      {"StorageItem", "", "childCount", usize, false, false},
      {"StorageItem", "", "parentId", DataType::nullable(u64), false, false},
      {"StorageItem", "", "risk", ref("RiskLevel"), false, true},
      {"StorageItem", "", "knownLocation", DataType::nullable(ref("KnownLocation")), false, true},
      {"StorageItem", "", "compressed", DataType::of(Primitive::boolean), false, false},
      {"ScanResult", "", "revision", DataType::nullable(u64), true, false},
      {"ScanResult", "", "status", DataType::nullable(ref("ScanStatus")), true, false},
      {"ScanResult", "", "nodes", DataType::list(ref("HierarchyNode")), false, false},
      {"ScanResult", "", "elevatedRescanOffer", DataType::nullable(ref("ElevatedRescanOfferMetadata")),
       false, false},
      {"FolderChildrenPage", "", "parentItem", DataType::nullable(ref("StorageItem")), true, false},
      {"FolderChildrenPage", "", "totalItems", usize, false, false},
      {"CleanupBasketItem", "", "pendingVerification", DataType::of(Primitive::boolean), true,
       false},
      {"CleanupBasketItem", "", "volumeSerial", DataType::nullable(u64), false, false},
      {"DeletionOutcome", "", "hresult", DataType::nullable(DataType::of(Primitive::i32)), false,
       false},
      {"CleanupProgress", "checked", "total", DataType::of(Primitive::u32), false, false},
      {"CleanupProgress", "deleted", "disposition", DataType::nullable(ref("DeletionDisposition")),
       false, false},
      {"HierarchySegment", "smallerItems", "itemCount", usize, false, false},
      {"UpdateStatus", "downloading", "total", DataType::nullable(u64), false, false},
      // The page count travels and is described as a u64, like `bytesRead`.
      {"ItemPreview", "pdf", "pageCount", u64, false, false},
      {"ItemPreview", "pdf", "widthPixels", DataType::of(Primitive::u16), false, false},
      {"MediaMetadata", "audio", "bitDepth", DataType::nullable(DataType::of(Primitive::u8)), false,
       false},
      {"MediaMetadata", "unavailable", "mediaKind", ref("MediaKind"), false, false},
      {"ItemMetadata", "", "hardLinkCount", DataType::nullable(DataType::of(Primitive::u32)), false,
       true},
      {"ItemMetadata", "", "media", DataType::nullable(ref("MediaMetadata")), false, true},
      {"ItemMetadata", "", "owner", DataType::nullable(DataType::of(Primitive::string)), false,
       false},
      {"PinnedFolderSummary", "", "driveId", DataType::nullable(DataType::of(Primitive::string)),
       false, true},
      {"PinnedFolderSummary", "", "lastScan", DataType::nullable(ref("ScanRecordSummary")), false,
       false},
      {"TelemetryConsentState", "", "decidedAtEpochSeconds", DataType::nullable(u64), false, false},
      {"AppInfo", "", "demoMode", DataType::of(Primitive::boolean), false, true},
  };
  // The helper takes the variant last, unlike the order of the members in Case.
  for (const auto& k : cases) {
    const FieldDescription& f = field(c, k.type, k.field, k.variant);
    EXPECT_EQ(f.type, k.expected) << k.type << "." << k.field;
    EXPECT_EQ(f.optional, k.optional) << k.type << "." << k.field;
    // Compares the mere presence of a doc; two of the texts are checked word for word below.
    EXPECT_EQ(!f.doc.empty(), k.has_doc) << k.type << "." << k.field;
    EXPECT_FALSE(f.flatten);
  }

  // Docs start each line with a blank; the 14 ItemMetadata members carry two of them verbatim.
  EXPECT_EQ(field(c, "ItemMetadata", "hardLinkCount").doc,
            " Omitted when the item is not a file or Windows could not report it.");
  EXPECT_EQ(field(c, "ItemMetadata", "media").doc,
            " Present only for recognized audio and video files.");
  for (const auto& d : c.commands) {
    if (d.doc.empty()) continue;
    std::size_t start = 0;
    // Visits the start of each line: for " a\n b" these are 0 and 3. A line feed at the very end
    // puts start at the size of the text, which stops the loop before it reads past the end.
    while (start < d.doc.size()) {
      // The renderer writes " *" directly before the line and relies on this blank to separate the
      // star from the words.
      EXPECT_EQ(d.doc[start], ' ') << d.name;
      const auto end = d.doc.find('\n', start);
      start = end == std::string::npos ? d.doc.size() : end + 1;
    }
  }
}

// An enumeration without a tag is rendered as a union of string literals, and one with a tag as a
// union of objects that carry the variant's name under that key.
TEST(TypeDescriptions, EnumerationsAndTaggedUnions) {
  const auto c = collect();
  // Returns a copy of the shape. std::get throws if the type was registered as a struct, so a
  // wrong kind of type fails the test.
  const auto shape = [&](std::string_view type) { return std::get<EnumShape>(named(c, type).shape); };
  EXPECT_EQ(shape("RiskLevel").tag, std::nullopt);
  EXPECT_EQ(shape("RiskLevel").variants.size(), 4u);
  EXPECT_EQ(shape("SourceRef").tag, "kind");
  EXPECT_EQ(shape("UpdateStatus").tag, "status");
  // A tagged variant may have no fields; it is then rendered as an object that holds the tag
  // alone.
  EXPECT_EQ(shape("UpdateStatus").variants[0].fields.size(), 0u);
  EXPECT_EQ(shape("WindowView").variants[0].doc,
            " The drive overview: compact, fixed size, neither resizable nor maximisable.");
  // Variants are addressed by position here, so their declared order is part of what is checked; a
  // variant added before "deleted" moves it away from index 3.
  EXPECT_EQ(shape("CleanupProgress").variants[3].name, "deleted");
  EXPECT_FALSE(shape("CleanupProgress").variants[3].doc.empty());
  EXPECT_TRUE(shape("HierarchySegment").variants[0].doc.empty());
}

}  // namespace
}  // namespace tallowbee::bindings
