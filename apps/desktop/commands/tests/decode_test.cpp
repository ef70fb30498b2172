/*
 * Checks how a command's JSON payload becomes typed arguments, and the exact text returned when it
 * cannot. Two tables drive most of the work: one pairs accepted inputs with the decoded value
 * written back as compact JSON, the other pairs refused inputs with their failure text. The
 * accepted rows call decode_arguments through with_command, while the refused rows go through
 * run_command, which also shows that the body is not entered. Values without a compared JSON form,
 * namely optional doubles and channels, are compared as typed values instead. The last tests cover
 * byte payloads, unknown command names and the encoding of an error returned by the body.
 */
#include "tallowbee/commands/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "tallowbee/commands/harness.h"
#include "tallowbee/json/reader.h"

namespace tallowbee::commands {
namespace {

// Turns a row's JSON text into the Payload that decode_arguments takes. The expectation is the
// non-fatal kind because gtest's ASSERT macros need a function returning void. Text that does not
// parse therefore marks the test as failed and then continues with a default Payload.
Payload payload_of(std::string_view json_text) {
  auto parsed = json::parse(json_text);
  EXPECT_TRUE(parsed.has_value()) << json_text;
  // The parse result is dereferenced only when it holds a value, since the expectation above does
  // not stop the function.
  return parsed ? Payload{std::move(*parsed)} : Payload{};
}

// The decoded wire argument in `slot` of a call, written back in its canonical compact form,
// or the call's failure text.
std::string decoded(std::string_view command, std::string_view arguments, std::size_t slot) {
  // Stays in place when with_command never calls the lambda, and also when slot lies past the last
  // argument. The markers in angle brackets cannot equal a table entry, because the canonical
  // texts start with a brace, a quote, a digit or a JSON word.
  std::string out = "<no such command>";
  // The callback is generic because each command has its own type and so its own tuple of
  // arguments. It writes its result through a reference to out, which is read after the call
  // returns.
  with_command(command, [&](const auto& c) {
    // The payload is a temporary that ends with this statement, while the decoded arguments are
    // used further down, so they must not refer back to it.
    auto args = decode_arguments(c, payload_of(arguments));
    if (!args) {
      // Carrying the failure text in the result makes a mismatch in AcceptsEveryForm show why
      // decoding failed, not merely that it did.
      out = "<failed: " + args.error() + ">";
      return;
    }
    std::size_t index = 0;
    // Unpacks the argument tuple so that a slot chosen at run time can pick out one element, which
    // std::get cannot do because it needs a compile-time index.
    std::apply(
        [&](const auto&... arg) {
          // A command without wire arguments gives an empty pack, so the fold below never names
          // this lambda and the attribute keeps the compiler quiet. For other commands the comma
          // fold runs strictly left to right, which is what ties index to the tuple position.
          [[maybe_unused]] const auto one = [&](const auto& value) {
            // The counter moves on even when the slot does not match. With slot 1, the first value
            // compares 0 with 1 and returns, and the second compares 1 with 1 and is encoded.
            if (index++ != slot) return;
            using T = std::remove_cvref_t<decltype(value)>;
            // The choice is made at compile time because this body is compiled for the argument
            // types of the commands with_command can pass, whatever slot a row asks for. An
            // optional double, or a type with a nested payload_type, thus never instantiates
            // encode. A new argument type that encode does not accept needs to be excluded here
            // too.
            if constexpr (!std::same_as<T, std::optional<double>> && !requires { typename T::payload_type; }) {
              // An encoding that yields no value becomes a marker, so the row fails with a
              // readable mismatch and not with an access to an empty result.
              out = encode(value).value_or("<unwritable>");
            } else {
              // Reached when a row points at a value that has to be checked with typed_argument
              // instead.
              out = "<not comparable>";
            }
          };
          (one(arg), ...);
        },
        *args);
  });
  return out;
}

// Fetches one decoded argument as a T, for values that decoded does not write back. The result is
// empty when the command is unknown, decoding fails, the slot is past the end, or the argument
// there has another type. With T an optional double there are two layers: an empty outer one means
// nothing was found, and an empty inner one means the argument was decoded as absent.
template <class T>
std::optional<T> typed_argument(std::string_view command, std::string_view arguments,
                                std::size_t slot) {
  std::optional<T> out;
  with_command(command, [&](const auto& c) {
    auto args = decode_arguments(c, payload_of(arguments));
    // The failure text is dropped here, so the caller sees only an empty result.
    if (!args) return;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... arg) {
          [[maybe_unused]] const auto one = [&](const auto& value) {
            // The types must match exactly, with no conversion. An argument of another type would
            // not compile in the assignment below, so that assignment has to sit inside the
            // compile-time branch.
            if constexpr (std::same_as<std::remove_cvref_t<decltype(value)>, T>) {
              // When T is itself an optional, assigning an empty value still fills the outer
              // optional, which keeps "decoded as empty" apart from "not found".
              if (index == slot) out = value;
            }
            // Counted outside the type test so that arguments of other types still take up a
            // place. In window_apply_view_layout the view and animate values move index to 2
            // before homeHeight is looked at.
            ++index;
          };
          (one(arg), ...);
        },
        *args);
  });
  return out;
}

// Expected result of two rows that start from different inputs: an object leaving out the three
// nullable members, and an array holding null in their places. Both have to come back with
// explicit nulls and the members in this order. The adjacent raw literals join into one string
// with no spaces in between.
constexpr std::string_view kChildrenRequest =
    R"({"scanId":"1","nodeId":2,"sort":"size","direction":"descending","filter":"all",)"
    R"("minimumSizeOnDiskBytes":null,"modifiedBeforeEpochSeconds":null,"search":null,"page":0,)"
    R"("pageSize":50,"expandSmallerItems":false})";

// One accepted input. Its string views point at literals, which live as long as the program, so
// rows can be copied and kept freely.
struct Success {
  // Printed when the row fails, since several rows share the same command and would otherwise be
  // hard to tell apart.
  std::string_view what;
  std::string_view command;
  std::string_view arguments;
  // Counts from 0 in the order of the tuple decode_arguments returns, not in the order of the JSON
  // members. For window_apply_view_layout, view is 0, animate is 1 and homeHeight is 2.
  std::size_t slot;
  // Compared as plain text, so member order and the absence of spaces count. An enumeration given
  // as {"manual":null} is expected back as "manual", and a nullable member that was left out comes
  // back as null.
  std::string_view canonical;  // the decoded argument written back compactly
};

// Records may arrive as objects or as arrays in member order, and a tagged choice given as an
// array puts its kind first, so ["pinnedFolder",4] reads as kind pinnedFolder with pinId 4.
// Members the chosen form does not use are skipped without a type check: an item request passes
// with a parentId of "ignored". A repeated name is settled before types are judged, so nodeId
// "bad" followed by 12 gives 12 and no error.
const Success kSuccesses[] = {
    {"request record as an object", "get_item_inspection",
     R"({"request":{"scanId":"7","nodeId":12}})", 0, R"({"scanId":"7","nodeId":12})"},
    {"request record as an array", "get_item_inspection", R"({"request":["7",12]})", 0,
     R"({"scanId":"7","nodeId":12})"},
    {"a further member is ignored", "get_item_inspection",
     R"({"request":{"extra":true,"scanId":"7","nodeId":12}})", 0,
     R"({"scanId":"7","nodeId":12})"},
    {"a path beside scanId and nodeId is ignored", "reveal_item",
     R"({"request":{"scanId":"7","nodeId":12,"path":"C:\\Windows"}})", 0,
     R"({"scanId":"7","nodeId":12})"},
    {"a repeated name keeps its later value", "open_item",
     R"({"request":{"nodeId":"bad","scanId":"1","nodeId":12,"scanId":"7"}})", 0,
     R"({"scanId":"7","nodeId":12})"},
    {"a repeated argument keeps its later value", "cancel_scan",
     R"({"scanId":1,"scanId":"scan-2"})", 0, R"("scan-2")"},
    {"record of one member as an array", "pin_folder", R"({"request":["C:\\x"]})", 0,
     R"({"path":"C:\\x"})"},
    {"the empty string is a string", "cancel_scan", R"({"scanId":""})", 0, R"("")"},
    {"the largest u64", "unpin_folder", R"({"pinId":18446744073709551615})", 0,
     "18446744073709551615"},
    {"a drive that also carries pinId", "forget_results",
     R"({"target":{"kind":"drive","driveId":"C","pinId":3}})", 0,
     R"({"kind":"drive","driveId":"C"})"},
    {"kind given last", "open_in_file_explorer", R"({"target":{"driveId":"C","kind":"drive"}})",
     0, R"({"kind":"drive","driveId":"C"})"},
    {"tagged choice as an array", "show_properties", R"({"target":["pinnedFolder",4]})", 0,
     R"({"kind":"pinnedFolder","pinId":4})"},
    {"nested tagged choice", "start_scan",
     R"({"request":{"target":{"pinId":3,"kind":"pinnedFolder"}},"onProgress":"__CHANNEL__:1"})",
     0, R"({"target":{"kind":"pinnedFolder","pinId":3}})"},
    {"nested tagged choice in an array record", "start_scan",
     R"({"request":[["drive","D"]],"onProgress":"__CHANNEL__:1"})", 0,
     R"({"target":{"kind":"drive","driveId":"D"}})"},
    {"basket request as an array", "add_to_cleanup_basket",
     R"({"request":["smallerItems","3",9]})", 0,
     R"({"kind":"smallerItems","scanId":"3","parentId":9})"},
    {"basket request as an object", "add_to_cleanup_basket",
     R"({"request":{"kind":"item","scanId":"3","nodeId":9,"parentId":"ignored"}})", 0,
     R"({"kind":"item","scanId":"3","nodeId":9})"},
    {"enumeration as a single-key map", "check_for_update", R"({"trigger":{"manual":null}})", 0,
     R"("manual")"},
    {"enumeration as a string", "check_for_update", R"({"trigger":"launch"})", 0,
     R"("launch")"},
    {"focusId absent", "get_scan_result", R"({"scanId":"scan-1"})", 1, "null"},
    {"focusId null", "get_scan_result", R"({"scanId":"scan-1","focusId":null})", 1, "null"},
    {"focusId given", "get_scan_result", R"({"scanId":"scan-1","focusId":4})", 1, "4"},
    {"nullable members absent from an object", "get_folder_children",
     R"({"request":{"scanId":"1","nodeId":2,"sort":"size","direction":"descending",)"
     R"("filter":"all","page":0,"pageSize":50,"expandSmallerItems":false}})",
     0, kChildrenRequest},
    {"nullable members as null in places 6 to 8 of 11", "get_folder_children",
     R"({"request":["1",2,"size","descending","all",null,null,null,0,50,false]})", 0,
     kChildrenRequest},
    {"children request with every member", "get_folder_children",
     R"({"request":["1",2,"name","ascending","images",4096,1700000000,"cat",3,100,true]})", 0,
     R"({"scanId":"1","nodeId":2,"sort":"name","direction":"ascending","filter":"images",)"
     R"("minimumSizeOnDiskBytes":4096,"modifiedBeforeEpochSeconds":1700000000,"search":"cat",)"
     R"("page":3,"pageSize":100,"expandSmallerItems":true})"},
    {"no approvals", "move_to_recycle_bin",
     R"({"request":{"scanId":"1","approvals":[]},"onProgress":"__CHANNEL__:0"})", 0,
     R"({"scanId":"1","approvals":[]})"},
    {"fingerprint without volumeSerial and fileId", "permanently_delete",
     R"({"request":{"scanId":"1","approvals":[{"path":"C:\\a","fingerprint":{"logicalBytes":1,)"
     R"("sizeOnDiskBytes":2,"modifiedAtEpochSeconds":3,"risk":"caution","hardLinked":false}}]},)"
     R"("onProgress":"__CHANNEL__:0"})",
     0,
     R"({"scanId":"1","approvals":[{"path":"C:\\a","fingerprint":{"volumeSerial":null,)"
     R"("fileId":null,"logicalBytes":1,"sizeOnDiskBytes":2,"modifiedAtEpochSeconds":3,)"
     R"("risk":"caution","hardLinked":false}}]})"},
    {"fingerprint with both null, as an array", "permanently_delete",
     R"({"request":["1",[["C:\\a",[null,null,1,2,3,"caution",false]]]],)"
     R"("onProgress":"__CHANNEL__:0"})",
     0,
     R"({"scanId":"1","approvals":[{"path":"C:\\a","fingerprint":{"volumeSerial":null,)"
     R"("fileId":null,"logicalBytes":1,"sizeOnDiskBytes":2,"modifiedAtEpochSeconds":3,)"
     R"("risk":"caution","hardLinked":false}}]})"},
    {"consent request", "set_telemetry_consent",
     R"({"request":{"productAnalytics":"granted","diagnostics":{"refused":null}}})", 0,
     R"({"productAnalytics":"granted","diagnostics":"refused"})"},
    {"elevated rescan request", "elevated_rescan",
     R"({"request":["scan-1","fullRoot"],"onProgress":"__CHANNEL__:9"})", 0,
     R"({"scanId":"scan-1","scope":"fullRoot"})"},
    {"settings section", "open_windows_settings", R"({"section":"powerSleep"})", 0,
     R"("powerSleep")"},
    {"window view after the shell's parameters", "window_apply_view_layout",
     R"({"view":"scan","animate":false,"homeHeight":null})", 0, R"("scan")"},
    {"animate false", "window_apply_view_layout", R"({"view":"home","animate":false})", 1,
     "false"},
};

TEST(ArgumentDecoding, AcceptsEveryForm) {
  for (const auto& c : kSuccesses) {
    // A non-fatal check, so one bad row does not hide the results of the rows after it.
    EXPECT_EQ(decoded(c.command, c.arguments, c.slot), c.canonical) << c.what;
  }
}

// Covers the arguments for which decoded only answers "<not comparable>", by comparing typed
// values.
TEST(ArgumentDecoding, NumbersAndChannels) {
  // An integer literal is accepted where a double is wanted, and 300 becomes 300.0. The reverse
  // does not hold: the failure table has 3.0 refused for a u64.
  EXPECT_EQ(typed_argument<std::optional<double>>("window_apply_view_layout",
                                                  R"({"view":"home","animate":true,"homeHeight":300})", 2),
            std::optional<double>(300.0));
  EXPECT_EQ(typed_argument<std::optional<double>>(
                "window_apply_view_layout", R"({"view":"home","animate":true,"homeHeight":412.5})", 2),
            std::optional<double>(412.5));
  // The expected value is wrapped twice to say that the argument was found and is empty. A failed
  // decode would leave the outer optional empty and so would not compare equal.
  EXPECT_EQ(typed_argument<std::optional<double>>("window_apply_view_layout",
                                                  R"({"view":"home","animate":true})", 2),
            std::optional<std::optional<double>>(std::optional<double>{}));
  // 4294967295 is the largest value 32 unsigned bits can hold and is still a valid channel id. The
  // failure table has the next number, 4294967296, refused.
  EXPECT_EQ(typed_argument<Channel<ScanProgress>>(
                "start_scan",
                R"({"request":{"target":["drive","C"]},"onProgress":"__CHANNEL__:4294967295"})", 1),
            Channel<ScanProgress>{4294967295});
}

// One refused input. There is no description as in Success, so the checks print the arguments to
// identify the row.
struct Failure {
  std::string_view command;
  // Failure texts quote numbers as parsed, not as typed: 3e2 is reported as 300.0. An integer one
  // above the largest u64, 18446744073709551616, turns into a floating point value and is refused
  // as 1.8446744073709552e19, while -1 stays an integer and is called an invalid value, not an
  // invalid type.
  std::string_view arguments;
  // Written without JSON quoting, which failure_reply adds. Lengths in the text depend on the
  // form: a record counts all its elements, so 10 of 11 reads as length 10, whereas a tagged
  // choice leaves out the kind, so ["drive"] reads as length 0 and ["drive","C:",1] as length 2.
  std::string_view text;  // the whole failure the page receives
};

// Where an input has several faults, the row fixes which one is reported. For object members it is
// the one whose name sorts first, not the one written first: scanId 5 with nodeId "x" reports
// nodeId, and sort "Size" with direction "up" reports direction. With several members missing, the
// one named is scanId, the first in canonical order. Between arguments the command's own order
// decides, so a bad request is reported before a bad or missing onProgress.
const Failure kFailures[] = {
    // Where arguments are looked for.
    {"get_folder_children", "{}",
     "invalid args `request` for command `get_folder_children`: command get_folder_children "
     "missing required key request"},
    {"cancel_scan", R"(["scan-1"])",
     "invalid args `scanId` for command `cancel_scan`: command cancel_scan missing required key "
     "scanId"},
    {"start_scan", R"({"onProgress":"__CHANNEL__:1"})",
     "invalid args `request` for command `start_scan`: command start_scan missing required key "
     "request"},
    {"window_apply_view_layout", R"({"view":"home"})",
     "invalid args `animate` for command `window_apply_view_layout`: command "
     "window_apply_view_layout missing required key animate"},
    // Records.
    {"get_item_inspection", R"({"request":{"nodeId":12}})",
     "invalid args `request` for command `get_item_inspection`: missing field `scanId`"},
    {"get_item_inspection", R"({"request":{"ScanId":"7","nodeId":12}})",
     "invalid args `request` for command `get_item_inspection`: missing field `scanId`"},
    {"get_folder_children", R"({"request":["1",2,"size","ascending","all",null,null,null,0,50]})",
     "invalid args `request` for command `get_folder_children`: invalid length 10, expected "
     "struct FolderChildrenRequest with 11 elements"},
    {"get_item_inspection", R"({"request":["7",12,true]})",
     "invalid args `request` for command `get_item_inspection`: invalid length 3, expected fewer "
     "elements in array"},
    {"pin_folder", R"({"request":"C:\\Users"})",
     R"(invalid args `request` for command `pin_folder`: invalid type: string "C:\\Users", )"
     "expected struct PinFolderRequest"},
    {"open_item", R"({"request":[5]})",
     "invalid args `request` for command `open_item`: invalid type: integer `5`, expected a "
     "string"},
    {"rescan_path", R"({"request":{"scanId":5,"nodeId":"x"},"onProgress":"__CHANNEL__:1"})",
     R"(invalid args `request` for command `rescan_path`: invalid type: string "x", expected u64)"},
    {"get_folder_children",
     R"({"request":{"scanId":"1","nodeId":2,"sort":"Size","direction":"up","filter":"all",)"
     R"("page":0,"pageSize":50,"expandSmallerItems":false}})",
     "invalid args `request` for command `get_folder_children`: unknown variant `up`, expected "
     "`ascending` or `descending`"},
    {"get_folder_children",
     R"({"request":{"scanId":"1","nodeId":2,"sort":"Size","direction":"ascending",)"
     R"("filter":"all","page":0,"pageSize":50,"expandSmallerItems":false}})",
     "invalid args `request` for command `get_folder_children`: unknown variant `Size`, expected "
     "one of `size`, `name`, `itemType`, `modified`"},
    {"get_folder_children",
     R"({"request":{"scanId":"1","nodeId":2,"sort":"size","direction":"ascending",)"
     R"("filter":"any","page":0,"pageSize":50,"expandSmallerItems":false}})",
     "invalid args `request` for command `get_folder_children`: unknown variant `any`, expected "
     "one of `all`, `files`, `folders`, `images`, `audio`, `videos`, `documents`, `archives`, "
     "`other`"},
    {"get_folder_children",
     R"({"request":{"scanId":"1","nodeId":2,"sort":"size","direction":"ascending",)"
     R"("filter":"image","page":0,"pageSize":50,"expandSmallerItems":false}})",
     "invalid args `request` for command `get_folder_children`: unknown variant `image`, "
     "expected one of `all`, `files`, `folders`, `images`, `audio`, `videos`, `documents`, "
     "`archives`, `other`"},
    {"get_folder_children",
     R"({"request":{"scanId":"1","nodeId":2,"sort":"size","direction":"ascending",)"
     R"("filter":"all","page":0,"pageSize":50}})",
     "invalid args `request` for command `get_folder_children`: missing field "
     "`expandSmallerItems`"},
    {"get_folder_children", R"({"request":{"expandSmallerItems":true,"page":0}})",
     "invalid args `request` for command `get_folder_children`: missing field `scanId`"},
    {"set_telemetry_consent", R"({"request":{"productAnalytics":"granted"}})",
     "invalid args `request` for command `set_telemetry_consent`: missing field `diagnostics`"},
    // Tagged choices.
    {"forget_results", R"({"target":{"kind":"folder","driveId":5}})",
     "invalid args `target` for command `forget_results`: unknown variant `folder`, expected "
     "`drive` or `pinnedFolder`"},
    {"forget_results", R"({"target":{"kind":"Drive","driveId":"C"}})",
     "invalid args `target` for command `forget_results`: unknown variant `Drive`, expected "
     "`drive` or `pinnedFolder`"},
    {"forget_results", R"({"target":{"driveId":"C","pinId":4}})",
     "invalid args `target` for command `forget_results`: missing field `kind`"},
    {"forget_results", R"({"target":{"kind":1,"driveId":"C"}})",
     "invalid args `target` for command `forget_results`: invalid type: integer `1`, expected "
     "variant identifier"},
    {"open_in_file_explorer", R"({"target":{"kind":"drive"}})",
     "invalid args `target` for command `open_in_file_explorer`: missing field `driveId`"},
    {"open_in_file_explorer", R"({"target":{"kind":"drive","pinId":4}})",
     "invalid args `target` for command `open_in_file_explorer`: missing field `driveId`"},
    {"show_properties", R"({"target":{"kind":"pinnedFolder","pinId":"4"}})",
     R"(invalid args `target` for command `show_properties`: invalid type: string "4", )"
     "expected u64"},
    {"show_properties", R"({"target":["drive"]})",
     "invalid args `target` for command `show_properties`: invalid length 0, expected struct "
     "variant SourceRef::Drive with 1 element"},
    {"show_properties", R"({"target":["drive","C:",1]})",
     "invalid args `target` for command `show_properties`: invalid length 2, expected 1 element "
     "in sequence"},
    {"show_properties", R"({"target":[]})",
     "invalid args `target` for command `show_properties`: missing field `kind`"},
    {"show_properties", R"({"target":["folder",5]})",
     "invalid args `target` for command `show_properties`: unknown variant `folder`, expected "
     "`drive` or `pinnedFolder`"},
    {"show_properties", R"({"target":"drive"})",
     R"(invalid args `target` for command `show_properties`: invalid type: string "drive", )"
     "expected internally tagged enum SourceRef"},
    {"add_to_cleanup_basket", R"({"request":["smallerItems","3"]})",
     "invalid args `request` for command `add_to_cleanup_basket`: invalid length 1, expected "
     "struct variant BasketAddRequest::SmallerItems with 2 elements"},
    {"add_to_cleanup_basket", R"({"request":["item","3",9,10]})",
     "invalid args `request` for command `add_to_cleanup_basket`: invalid length 3, expected 2 "
     "elements in sequence"},
    {"add_to_cleanup_basket", R"({"request":{"kind":"smallerItems","scanId":"3","nodeId":9}})",
     "invalid args `request` for command `add_to_cleanup_basket`: missing field `parentId`"},
    {"add_to_cleanup_basket", R"({"request":null})",
     "invalid args `request` for command `add_to_cleanup_basket`: invalid type: null, expected "
     "internally tagged enum BasketAddRequest"},
    // Enumerations.
    {"check_for_update", R"({"trigger":"Launch"})",
     "invalid args `trigger` for command `check_for_update`: unknown variant `Launch`, expected "
     "`launch` or `manual`"},
    {"check_for_update", R"({"trigger":{"manual":1}})",
     "invalid args `trigger` for command `check_for_update`: invalid type: integer `1`, expected "
     "unit"},
    {"check_for_update", R"({"trigger":{"later":null}})",
     "invalid args `trigger` for command `check_for_update`: unknown variant `later`, expected "
     "`launch` or `manual`"},
    {"check_for_update", R"({"trigger":{}})",
     "invalid args `trigger` for command `check_for_update`: invalid value: map, expected map "
     "with a single key"},
    {"check_for_update", R"({"trigger":{"launch":null,"manual":null}})",
     "invalid args `trigger` for command `check_for_update`: invalid value: map, expected map "
     "with a single key"},
    {"check_for_update", R"({"trigger":5})",
     "invalid args `trigger` for command `check_for_update`: invalid type: integer `5`, expected "
     "string or map"},
    {"elevated_rescan", R"({"request":{"scanId":"1","scope":"FullRoot"},"onProgress":"x"})",
     "invalid args `request` for command `elevated_rescan`: unknown variant `FullRoot`, expected "
     "`restrictedTopUp` or `fullRoot`"},
    {"open_windows_settings", R"({"section":"StorageSense"})",
     "invalid args `section` for command `open_windows_settings`: unknown variant "
     "`StorageSense`, expected one of `storageSense`, `storagePolicies`, "
     "`storageRecommendations`, `saveLocations`, `appsFeatures`, `optionalFeatures`, "
     "`windowsUpdate`, `powerSleep`"},
    {"window_apply_view_layout", R"({"view":"tall","animate":true})",
     "invalid args `view` for command `window_apply_view_layout`: unknown variant `tall`, "
     "expected `home` or `scan`"},
    // Scalars and lists.
    {"get_item_inspection", R"({"request":{"scanId":"7","nodeId":-1}})",
     "invalid args `request` for command `get_item_inspection`: invalid value: integer `-1`, "
     "expected u64"},
    {"get_item_inspection", R"({"request":{"scanId":"7","nodeId":3.0}})",
     "invalid args `request` for command `get_item_inspection`: invalid type: floating point "
     "`3.0`, expected u64"},
    {"get_item_inspection", R"({"request":{"scanId":"7","nodeId":3e2}})",
     "invalid args `request` for command `get_item_inspection`: invalid type: floating point "
     "`300.0`, expected u64"},
    {"get_item_inspection", R"({"request":{"scanId":"7","nodeId":18446744073709551616}})",
     "invalid args `request` for command `get_item_inspection`: invalid type: floating point "
     "`1.8446744073709552e19`, expected u64"},
    {"get_folder_children",
     R"({"request":["1",2,"size","ascending","all",null,null,null,1.5,50,false]})",
     "invalid args `request` for command `get_folder_children`: invalid type: floating point "
     "`1.5`, expected usize"},
    {"get_folder_children",
     R"({"request":["1",2,"size","ascending","all",null,null,null,0,-3,false]})",
     "invalid args `request` for command `get_folder_children`: invalid value: integer `-3`, "
     "expected usize"},
    {"get_folder_children",
     R"({"request":["1",2,"size","ascending","all",-4,null,null,0,50,false]})",
     "invalid args `request` for command `get_folder_children`: invalid value: integer `-4`, "
     "expected u64"},
    {"get_folder_children",
     R"({"request":["1",2,"size","ascending","all",null,null,7,0,50,false]})",
     "invalid args `request` for command `get_folder_children`: invalid type: integer `7`, "
     "expected a string"},
    {"get_folder_children",
     R"({"request":["1",2,"size","ascending","all",null,null,null,0,50,"yes"]})",
     R"(invalid args `request` for command `get_folder_children`: invalid type: string "yes", )"
     "expected a boolean"},
    {"get_cleanup_basket", R"({"scanId":null})",
     "invalid args `scanId` for command `get_cleanup_basket`: invalid type: null, expected a "
     "string"},
    {"clear_cleanup_basket", R"({"scanId":{"a":1}})",
     "invalid args `scanId` for command `clear_cleanup_basket`: invalid type: map, expected a "
     "string"},
    {"reveal_cleanup_basket_item", R"({"path":["C:\\a"]})",
     "invalid args `path` for command `reveal_cleanup_basket_item`: invalid type: sequence, "
     "expected a string"},
    {"unpin_folder", R"({"pinId":-1})",
     "invalid args `pinId` for command `unpin_folder`: invalid value: integer `-1`, expected "
     "u64"},
    {"unpin_folder", R"({"pinId":2.5})",
     "invalid args `pinId` for command `unpin_folder`: invalid type: floating point `2.5`, "
     "expected u64"},
    {"unpin_folder", R"({"pinId":"a\"b\\c\td"})",
     R"(invalid args `pinId` for command `unpin_folder`: invalid type: string "a\"b\\c\td", )"
     "expected u64"},
    // Control characters beyond ASCII (U+0080 to U+009F) are escaped too; other letters stay.
    {"unpin_folder", R"({"pinId":"\u0085\u009f\u00a0\u00e9"})",
     "invalid args `pinId` for command `unpin_folder`: invalid type: string "
     "\"\\u{85}\\u{9f}\u00a0\u00e9\", expected u64"},
    {"unpin_folder", R"({"pinId":true})",
     "invalid args `pinId` for command `unpin_folder`: invalid type: boolean `true`, expected "
     "u64"},
    {"get_scan_result", R"({"scanId":"scan-1","focusId":-1})",
     "invalid args `focusId` for command `get_scan_result`: invalid value: integer `-1`, "
     "expected u64"},
    {"get_scan_result", R"({"scanId":"scan-1","focusId":1.5})",
     "invalid args `focusId` for command `get_scan_result`: invalid type: floating point `1.5`, "
     "expected u64"},
    {"window_apply_view_layout", R"({"view":"home","animate":1})",
     "invalid args `animate` for command `window_apply_view_layout`: invalid type: integer `1`, "
     "expected a boolean"},
    {"window_apply_view_layout", R"({"view":"home","animate":true,"homeHeight":"300"})",
     R"(invalid args `homeHeight` for command `window_apply_view_layout`: invalid type: string )"
     R"("300", expected f64)"},
    {"move_to_recycle_bin", R"({"request":{"scanId":"1","approvals":{}},"onProgress":"x"})",
     "invalid args `request` for command `move_to_recycle_bin`: invalid type: map, expected a "
     "sequence"},
    {"move_to_recycle_bin", R"({"request":{"scanId":"1","approvals":["C:\\a"]}})",
     R"(invalid args `request` for command `move_to_recycle_bin`: invalid type: string "C:\\a", )"
     "expected struct DeletionApproval"},
    // The innermost value is named, with no path to it.
    {"permanently_delete",
     R"({"request":{"scanId":"1","approvals":[{"path":"C:\\a","fingerprint":{"logicalBytes":1,)"
     R"("sizeOnDiskBytes":2,"modifiedAtEpochSeconds":3,"risk":"high","hardLinked":false}}]}})",
     "invalid args `request` for command `permanently_delete`: unknown variant `high`, expected "
     "one of `safe`, `caution`, `managed`, `protected`"},
    {"permanently_delete",
     R"({"request":{"scanId":"1","approvals":[{"path":"C:\\a","fingerprint":{"logicalBytes":1,)"
     R"("sizeOnDiskBytes":2,"modifiedAtEpochSeconds":3,"hardLinked":false}}]}})",
     "invalid args `request` for command `permanently_delete`: missing field `risk`"},
    {"permanently_delete",
     R"({"request":{"scanId":"1","approvals":[["C:\\a",[1,"x",1,2,3,"safe"]]]}})",
     "invalid args `request` for command `permanently_delete`: invalid length 6, expected "
     "struct CleanupReviewFingerprint with 7 elements"},
    // Channels, and the order in which arguments are judged.
    {"start_scan", R"({"request":5,"onProgress":7})",
     "invalid args `request` for command `start_scan`: invalid type: integer `5`, expected "
     "struct StartScanRequest"},
    {"subscribe_scan_progress", R"({"scanId":5,"onProgress":"nope"})",
     "invalid args `scanId` for command `subscribe_scan_progress`: invalid type: integer `5`, "
     "expected a string"},
    {"subscribe_scan_progress", R"({"scanId":"scan-1"})",
     "invalid args `onProgress` for command `subscribe_scan_progress`: command "
     "subscribe_scan_progress missing required key onProgress"},
    {"subscribe_update_progress", R"({"onProgress":12})",
     "invalid args `onProgress` for command `subscribe_update_progress`: invalid type: integer "
     "`12`, expected a string"},
    {"start_scan", R"({"request":{"target":["drive","C"]},"onProgress":"__CHANNEL__:abc"})",
     "invalid channel value `__CHANNEL__:abc`, expected a string in the `__CHANNEL__:ID` format"},
    {"validate_cleanup_plan", R"({"scanId":"1","onProgress":"__CHANNEL__:4294967296"})",
     "invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` "
     "format"},
    {"validate_cleanup_plan", R"({"scanId":"1","onProgress":"__CHANNEL__:-1"})",
     "invalid channel value `__CHANNEL__:-1`, expected a string in the `__CHANNEL__:ID` format"},
    {"validate_cleanup_plan", R"({"scanId":"1","onProgress":"__CHANNEL__:"})",
     "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
};

// Runs each refused input through the full run_command path, so the reply's form is checked along
// with the text. A channel string with a bad id gives a message without the "invalid args" lead,
// while a missing or non-string channel keeps it.
TEST(ArgumentDecoding, RefusesWithTheExactText) {
  for (const auto& c : kFailures) {
    // Declared inside the loop so that each row starts with a clean flag.
    bool body_ran = false;
    // The body has to compile for whichever command type is passed, so it accepts any arguments
    // and returns that command's own Outcome, default-constructed.
    const auto reply = run_command(c.command, c.arguments, [&](const auto& command, auto&&...) {
      body_ran = true;
      return Outcome<std::remove_cvref_t<decltype(command)>>{};
    });
    // An empty reply means the name matched no command, for instance through a typing error in the
    // row. This check is fatal because the lines below dereference the reply.
    ASSERT_TRUE(reply.has_value()) << c.command;
    // One refused argument is enough to keep the body from running, even if those before it
    // decoded well, as in the start_scan row with a valid target and the channel
    // "__CHANNEL__:abc".
    EXPECT_FALSE(body_ran) << c.arguments;
    EXPECT_FALSE(reply->success) << c.arguments;
    // The failure is a bare JSON string, not a CommandError object.
    EXPECT_EQ(reply->json, failure_reply(c.text).json) << c.arguments;
  }
}

// A payload of raw bytes has no keys to look up. A command that needs a wire argument fails on its
// first one, so get_scan_result names scanId and says nothing of focusId, while a command that
// needs none still succeeds.
TEST(ArgumentDecoding, BytesPayloadFailsTheFirstWireArgumentOnly) {
  // Held as a Payload and passed to run_command directly, unlike the other tests, which hand over
  // JSON text. The expected failures do not mention the byte values.
  const Payload bytes = RawBytes{{0x01, 0x02}};
  struct Case {
    std::string_view command;
    // Empty when the call is expected to succeed.
    std::optional<std::string_view> failure;
  };
  const Case cases[] = {
      {"get_scan_result",
       "invalid args `scanId` for command `get_scan_result`: command get_scan_result expected a "
       "value for key scanId but the IPC call used a bytes payload"},
      {"subscribe_update_progress",
       "invalid args `onProgress` for command `subscribe_update_progress`: command "
       "subscribe_update_progress expected a value for key onProgress but the IPC call used a "
       "bytes payload"},
      {"list_scans", std::nullopt},
      {"update_state", std::nullopt},
      {"window_minimize", std::nullopt},
  };
  for (const auto& c : cases) {
    // The default Outcome is encoded as a success for the rows without a failure text, so a failed
    // reply there can only come from the steps before the body.
    const auto reply = run_command(c.command, bytes, [](const auto& command, auto&&...) {
      return Outcome<std::remove_cvref_t<decltype(command)>>{};
    });
    ASSERT_TRUE(reply.has_value());
    if (c.failure) {
      EXPECT_EQ(reply->json, failure_reply(*c.failure).json) << c.command;
    } else {
      // Only the flag is checked, because the JSON of a default Outcome depends on the command's
      // result type.
      EXPECT_TRUE(reply->success) << c.command;
    }
  }
}

// Names are matched whole and exactly: a changed capital, a trailing space or a mere prefix does
// not find a command. The result is then an empty optional, which a caller can tell apart from a
// refused call, where a reply exists with success set to false.
TEST(ArgumentDecoding, UnknownCommandNamesAreNotHandled) {
  for (const std::string_view name : {"App_info", "app_info ", "", "app"}) {
    // The arguments are valid JSON, so the missing reply is down to the name alone.
    EXPECT_FALSE(run_command(name, "{}", [](const auto& command, auto&&...) {
                   return Outcome<std::remove_cvref_t<decltype(command)>>{};
                 }).has_value())
        << name;
  }
}

// Follows a call past decoding: the body receives the decoded scanId, returns an error built from
// it, and the reply has to carry that error.
TEST(ArgumentDecoding, BodyOutcomeIsEncoded) {
  const auto failed = run_command("cancel_scan", R"({"scanId":"scan-9"})", [](const auto& command,
                                                                             auto&&... args) {
    using O = Outcome<std::remove_cvref_t<decltype(command)>>;
    // Only cancel_scan is called, but the body is compiled for other commands too, and most of it
    // would not fit them. The condition lets through commands with a single argument and a bool
    // outcome; the rest take the default branch.
    if constexpr (sizeof...(args) == 1 && std::same_as<O, std::expected<bool, CommandError>>) {
      // Whatever passes the condition above must have an argument that converts to std::string, or
      // this line does not compile. A new command with one numeric argument and the same outcome
      // type would need a narrower condition. The tuple holds references only, so the one copy
      // made is the string itself.
      const std::string id = std::get<0>(std::forward_as_tuple(args...));
      // std::unexpect selects the constructor that builds the error in place, so the outcome holds
      // a CommandError and not a bool.
      return O(std::unexpect, CommandError{"That Scan does not exist: " + id});
    } else {
      return O{};
    }
  });
  ASSERT_TRUE(failed.has_value());
  // Compares the flag and the JSON together. An error from the body arrives as an object with a
  // message member, in contrast to the bare string of a decoding failure, and the scan-9 at its
  // end shows that the decoded argument reached the body.
  EXPECT_EQ(*failed, (Reply{false, R"({"message":"That Scan does not exist: scan-9"})"}));
}

}  // namespace
}  // namespace tallowbee::commands
