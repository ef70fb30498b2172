/*
 * Checks the reader and the writer of the state documents against fixed JSON text. read_as sends a
 * text through probe, decode and encode and returns the compact form, so a row of the big table
 * needs just an input and an expected string. The macros paste literals together to build these
 * strings, and the same macro often serves as input and expectation. Separate tests pin the exact
 * pretty layout of fresh documents and the treatment of special bytes in strings.
 */
#include "tallowbee/persistence/records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tallowbee/json/reader.h"
#include "tallowbee/json/writer.h"

namespace tallowbee::persistence {
namespace {

// Lets a table row name its document type at run time; read_as turns it into the template
// argument.
enum class Doc { preferences, scans, basket };

// What the store does with a text: probe for version 1, then decode; the document comes back
// in its compact form for comparison, or "unreadable".
std::string read_as(Doc doc, std::string_view text) {
  // The probe parses the text by itself, so broken JSON already ends here. A version of 0 or 2 is
  // well-formed but counts as unreadable because of the comparison with 1.
  const auto version = probe_version(text);
  if (!version || *version != 1) return "unreadable";
  std::string pretty;
  switch (doc) {
    case Doc::preferences: {
      const auto d = decode_state_file<PreferencesFile>(text);
      if (!d) return "unreadable";
      // Encoding the decoded document again means that a row checks the writer too, and that
      // skipped keys vanish and defaults show up in the result.
      pretty = encode_state_file(*d);
      break;
    }
    case Doc::scans: {
      const auto d = decode_state_file<ScansFile>(text);
      if (!d) return "unreadable";
      pretty = encode_state_file(*d);
      break;
    }
    case Doc::basket: {
      const auto d = decode_state_file<BasketFile>(text);
      if (!d) return "unreadable";
      pretty = encode_state_file(*d);
      break;
    }
  }
  // The pretty text is parsed once more and written without layout, so expected strings need no
  // line breaks. Its keys are in the order of the writer, not of the input, so an input with
  // shuffled members compares equal to the canonical text.
  return json::to_json(*json::parse(pretty));
}

#define PIN R"({"id":2,"source":{"kind":"path","root":"C:\\"},"relative_path":"Projects","display_path":"C:\\Projects","pinned_at_epoch_seconds":1700000000})"
// Neighbouring literals are joined by the compiler, so the argument has to be a string literal
// holding JSON. Text that breaks the JSON is allowed and makes the whole document unreadable.
#define PREFS_WITH(consent) R"({"version":1,"next_pin_id":3,"pinned_folders":[)" PIN R"(],"telemetry_consent":)" consent "}"
#define NO_CONSENT PREFS_WITH("null")
#define VOLUME R"({"kind":"volume","volume_guid":"\\\\?\\Volume{1}\\","serial":7})"
#define LOCATION R"({"source":)" VOLUME R"(,"relative_path":""})"
// Comes without braces so that it can stand before or after the location. The values 1 to 6 all
// differ, so two swapped fields would show.
#define SUMMARY R"("scanned_at_epoch_seconds":1,"measured_bytes":2,"unknown_bytes":3,"file_count":4,"folder_count":5,"restricted_count":6)"
#define SCANS_WITH(record) R"({"version":1,"records":[)" record "]}"
#define RECORD "{\"location\":" LOCATION "," SUMMARY "}"
#define BASKET_WITH(record) R"({"version":1,"initialized":true,"records":[)" record "]}"
// The seven required keys that follow the path, without braces; rows put different beginnings in
// front. The sizes 10 and 12 differ so that a swap would show.
#define BASKET_TAIL R"("logical_bytes":10,"size_on_disk_bytes":12,"modified_at_epoch_seconds":99,"risk":"safe","cloud_only":false,"protected":false,"hard_linked":true)"
// The canonical record, with the three optional keys written out at their defaults. A row that
// leaves them out must come back as this text.
#define ITEM R"({"pending_verification":false,"path":"C:\\big.iso","volume_serial":null,"file_id":null,)" BASKET_TAIL "}"

struct ReadCase {
  std::string_view what;
  Doc doc;
  std::string_view text;
  std::string_view expected;  // compact form of the decoded document, or "unreadable"
};

// The rows run from ordinary documents to text that is no single JSON value, then to numbers,
// pins, source keys, scan records, basket records and consent. Strictness differs by place: a
// repeated key in a pin makes the document unreadable, while one inside the consent takes the
// later value. A row for a readable positional record pairs an array with the object form it must
// turn into, so the five-element pin starting with 2 comes back as the pin with id 2.
const ReadCase kReadCases[] = {
    {"canonical preferences", Doc::preferences, NO_CONSENT, NO_CONSENT},
    {"blanks around", Doc::preferences, " \r\n\t" NO_CONSENT "\r\n  \t", NO_CONSENT},
    {"extra keys skipped, any value", Doc::preferences,
     R"({"x":[{"y":1e5}],"version":1,"next_pin_id":3,"pinned_folders":[)" PIN R"(],"telemetry_consent":null})",
     NO_CONSENT},
    {"members in any order", Doc::preferences,
     R"({"telemetry_consent":null,"pinned_folders":[)" PIN R"(],"next_pin_id":3,"version":1})", NO_CONSENT},
    {"missing consent is none", Doc::preferences,
     R"({"version":1,"next_pin_id":3,"pinned_folders":[)" PIN "]}", NO_CONSENT},
    {"version 2", Doc::preferences, R"({"version":2,"next_pin_id":1,"pinned_folders":[]})", "unreadable"},
    {"version 0", Doc::preferences, R"({"version":0,"next_pin_id":1,"pinned_folders":[]})", "unreadable"},
    {"version missing", Doc::preferences, R"({"next_pin_id":1,"pinned_folders":[]})", "unreadable"},
    {"version twice", Doc::preferences, R"({"version":1,"version":1,"next_pin_id":1,"pinned_folders":[]})", "unreadable"},
    {"version as text", Doc::preferences, R"({"version":"1","next_pin_id":1,"pinned_folders":[]})", "unreadable"},
    {"version 1.0", Doc::preferences, R"({"version":1.0,"next_pin_id":1,"pinned_folders":[]})", "unreadable"},
    {"version beyond u32", Doc::preferences, R"({"version":4294967296,"next_pin_id":1,"pinned_folders":[]})", "unreadable"},
    {"one-element array passes the probe only", Doc::preferences, "[1]", "unreadable"},
    {"empty text", Doc::scans, "", "unreadable"},
    {"blanks only", Doc::scans, " \n", "unreadable"},
    {"truncated", Doc::scans, R"({"version":1,"records":[)", "unreadable"},
    {"second value", Doc::preferences, NO_CONSENT " {}", "unreadable"},
    {"stray character", Doc::preferences, NO_CONSENT "x", "unreadable"},
    {"byte-order mark", Doc::preferences, "\xEF\xBB\xBF" NO_CONSENT, "unreadable"},
    {"bytes that are not UTF-8", Doc::basket,
     BASKET_WITH(R"({"path":"C:\\caf)" "\xE9" R"(",)" BASKET_TAIL "}"), "unreadable"},
    {"next_pin_id 3.0", Doc::preferences, R"({"version":1,"next_pin_id":3.0,"pinned_folders":[]})", "unreadable"},
    {"next_pin_id 3e0", Doc::preferences, R"({"version":1,"next_pin_id":3e0,"pinned_folders":[]})", "unreadable"},
    {"next_pin_id -1", Doc::preferences, R"({"version":1,"next_pin_id":-1,"pinned_folders":[]})", "unreadable"},
    {"next_pin_id beyond u64", Doc::preferences, R"({"version":1,"next_pin_id":18446744073709551616,"pinned_folders":[]})", "unreadable"},
    {"next_pin_id null", Doc::preferences, R"({"version":1,"next_pin_id":null,"pinned_folders":[]})", "unreadable"},
    {"next_pin_id at the u64 maximum", Doc::preferences,
     R"({"version":1,"next_pin_id":18446744073709551615,"pinned_folders":[]})",
     R"({"version":1,"next_pin_id":18446744073709551615,"pinned_folders":[],"telemetry_consent":null})"},
    {"pinned_folders twice", Doc::preferences,
     R"({"version":1,"next_pin_id":3,"pinned_folders":[],"pinned_folders":[]})", "unreadable"},
    {"pinned_folders not an array", Doc::preferences, R"({"version":1,"next_pin_id":3,"pinned_folders":{}})", "unreadable"},
    {"next_pin_id not above the pins is kept", Doc::preferences,
     R"({"version":1,"next_pin_id":1,"pinned_folders":[)" PIN "]}",
     R"({"version":1,"next_pin_id":1,"pinned_folders":[)" PIN R"(],"telemetry_consent":null})"},
    {"pin as a five-element array", Doc::preferences,
     R"({"version":1,"next_pin_id":3,"pinned_folders":[[2,["path","C:\\"],"Projects","C:\\Projects",1700000000]]})",
     NO_CONSENT},
    {"pin as a four-element array", Doc::preferences,
     R"({"version":1,"next_pin_id":3,"pinned_folders":[[2,["path","C:\\"],"Projects","C:\\Projects"]]})", "unreadable"},
    {"pin as a six-element array", Doc::preferences,
     R"({"version":1,"next_pin_id":3,"pinned_folders":[[2,["path","C:\\"],"Projects","C:\\Projects",1,1]]})", "unreadable"},
    {"pin key twice", Doc::preferences,
     R"({"version":1,"next_pin_id":3,"pinned_folders":[{"id":2,"id":2,"source":["path","C:\\"],"relative_path":"Projects","display_path":"C:\\Projects","pinned_at_epoch_seconds":1700000000}]})",
     "unreadable"},
    {"pin without display_path", Doc::preferences,
     R"({"version":1,"next_pin_id":3,"pinned_folders":[{"id":2,"source":["path","C:\\"],"relative_path":"Projects","pinned_at_epoch_seconds":1700000000}]})",
     "unreadable"},
    {"kind last", Doc::scans,
     SCANS_WITH(R"({"location":{"source":{"volume_guid":"\\\\?\\Volume{1}\\","serial":7,"kind":"volume"},"relative_path":""},)" SUMMARY "}"),
     SCANS_WITH(RECORD)},
    {"kind in another case", Doc::scans,
     SCANS_WITH(R"({"location":{"source":{"kind":"Volume","volume_guid":"\\\\?\\Volume{1}\\","serial":7},"relative_path":""},)" SUMMARY "}"),
     "unreadable"},
    {"kind missing", Doc::scans,
     SCANS_WITH(R"({"location":{"source":{"volume_guid":"g","serial":7},"relative_path":""},)" SUMMARY "}"), "unreadable"},
    {"kind twice", Doc::scans,
     SCANS_WITH(R"({"location":{"source":{"kind":"path","kind":"path","root":"C:"},"relative_path":""},)" SUMMARY "}"), "unreadable"},
    {"variant member missing", Doc::scans,
     SCANS_WITH(R"({"location":{"source":{"kind":"volume","volume_guid":"g"},"relative_path":""},)" SUMMARY "}"), "unreadable"},
    {"other variant's member skipped", Doc::scans,
     SCANS_WITH(R"({"location":{"source":{"kind":"path","root":"C:","serial":"x"},"relative_path":""},)" SUMMARY "}"),
     SCANS_WITH(R"({"location":{"source":{"kind":"path","root":"C:"},"relative_path":""},)" SUMMARY "}")},
    {"location and source key positional", Doc::scans,
     SCANS_WITH(R"({"location":[["volume","\\\\?\\Volume{1}\\",7],""],)" SUMMARY "}"), SCANS_WITH(RECORD)},
    {"source key array too long", Doc::scans,
     SCANS_WITH(R"({"location":[["path","C:",7],""],)" SUMMARY "}"), "unreadable"},
    {"summary keys before location", Doc::scans,
     SCANS_WITH("{" SUMMARY ",\"location\":" LOCATION "}"), SCANS_WITH(RECORD)},
    {"summary key twice", Doc::scans,
     SCANS_WITH("{\"location\":" LOCATION "," SUMMARY ",\"file_count\":4}"), "unreadable"},
    {"summary key missing", Doc::scans,
     SCANS_WITH("{\"location\":" LOCATION R"(,"scanned_at_epoch_seconds":1})"), "unreadable"},
    {"stored record as an array", Doc::scans, SCANS_WITH("[" LOCATION ",1,2,3,4,5,6]"), "unreadable"},
    {"basket record defaults", Doc::basket, BASKET_WITH(R"({"path":"C:\\big.iso",)" BASKET_TAIL "}"), BASKET_WITH(ITEM)},
    {"basket record positional", Doc::basket,
     BASKET_WITH(R"([false,"C:\\big.iso",null,null,10,12,99,"safe",false,false,true])"), BASKET_WITH(ITEM)},
    {"basket record without hard_linked", Doc::basket,
     BASKET_WITH(R"({"path":"C:\\big.iso","logical_bytes":10,"size_on_disk_bytes":12,"modified_at_epoch_seconds":99,"risk":"safe","cloud_only":false,"protected":false})"),
     "unreadable"},
    {"pending_verification null", Doc::basket,
     BASKET_WITH(R"({"pending_verification":null,"path":"C:\\big.iso",)" BASKET_TAIL "}"), "unreadable"},
    {"risk of any text", Doc::basket,
     BASKET_WITH(R"({"path":"p","volume_serial":5,"file_id":"x",)"
                 R"("logical_bytes":1,"size_on_disk_bytes":1,"modified_at_epoch_seconds":1,"risk":"Severe","cloud_only":true,"protected":true,"hard_linked":false})"),
     BASKET_WITH(R"({"pending_verification":false,"path":"p","volume_serial":5,"file_id":"x",)"
                 R"("logical_bytes":1,"size_on_disk_bytes":1,"modified_at_epoch_seconds":1,"risk":"Severe","cloud_only":true,"protected":true,"hard_linked":false})")},
    {"basket without initialized", Doc::basket, R"({"version":1,"records":[]})",
     R"({"version":1,"initialized":false,"records":[]})"},
    {"initialized null", Doc::basket, R"({"version":1,"initialized":null,"records":[]})", "unreadable"},
    {"consent as a record", Doc::preferences,
     PREFS_WITH(R"({"schema_version":1,"product_analytics":"granted","diagnostics":"refused","decided_at_epoch_seconds":5})"),
     PREFS_WITH(R"({"schema_version":1,"product_analytics":"granted","diagnostics":"refused","decided_at_epoch_seconds":5})")},
    {"consent positional, decision as a unit map", Doc::preferences,
     PREFS_WITH(R"([1,{"refused":null},"granted",5])"),
     PREFS_WITH(R"({"schema_version":1,"product_analytics":"refused","diagnostics":"granted","decided_at_epoch_seconds":5})")},
    {"consent repeated key takes the later one", Doc::preferences,
     PREFS_WITH(R"({"schema_version":1,"product_analytics":"granted","diagnostics":"granted","diagnostics":"refused","decided_at_epoch_seconds":5})"),
     PREFS_WITH(R"({"schema_version":1,"product_analytics":"granted","diagnostics":"refused","decided_at_epoch_seconds":5})")},
    {"consent as a string", Doc::preferences, PREFS_WITH(R"("granted")"), NO_CONSENT},
    {"consent as a number", Doc::preferences, PREFS_WITH("1"), NO_CONSENT},
    {"consent without its time", Doc::preferences,
     PREFS_WITH(R"({"schema_version":1,"product_analytics":"granted","diagnostics":"refused"})"), NO_CONSENT},
    {"consent decision in another case", Doc::preferences,
     PREFS_WITH(R"({"schema_version":1,"product_analytics":"Granted","diagnostics":"refused","decided_at_epoch_seconds":5})"),
     NO_CONSENT},
    {"consent decision map with a value", Doc::preferences,
     PREFS_WITH(R"({"schema_version":1,"product_analytics":{"granted":1},"diagnostics":"refused","decided_at_epoch_seconds":5})"),
     NO_CONSENT},
    {"consent schema 2", Doc::preferences,
     PREFS_WITH(R"({"schema_version":2,"product_analytics":"granted","diagnostics":"refused","decided_at_epoch_seconds":5})"),
     NO_CONSENT},
    {"consent time as a fraction", Doc::preferences,
     PREFS_WITH(R"({"schema_version":1,"product_analytics":"granted","diagnostics":"refused","decided_at_epoch_seconds":5.5})"),
     NO_CONSENT},
    {"consent malformed", Doc::preferences, PREFS_WITH("{\"schema_version\":}"), "unreadable"},
    {"consent twice", Doc::preferences,
     R"({"version":1,"next_pin_id":3,"pinned_folders":[)" PIN R"(],"telemetry_consent":null,"telemetry_consent":null})",
     "unreadable"},
    {"document as an array", Doc::scans, "[1,[]]", "unreadable"},
};

// For the row without hard_linked the probe finds version 1, the record decodes up to the last
// check for missing fields, and read_as returns "unreadable". The row with next_pin_id 1 beside a
// pin 2 passes: raising the counter is the work of pin_location, not of the reader.
TEST(StateFileReading, EdgeCases) {
  // The failure text names the row, and EXPECT_EQ lets the remaining rows run after a mismatch.
  for (const auto& c : kReadCases) EXPECT_EQ(read_as(c.doc, c.text), c.expected) << c.what;
}

// Compares the pretty text byte by byte: two spaces of indent, an empty list on one line as [],
// and no newline at the end. A change in layout would fail here, while the table above, which goes
// through the compact form, would not notice.
TEST(StateFileWriting, FreshDocuments) {
  EXPECT_EQ(encode_state_file(BasketFile{}),
            "{\n  \"version\": 1,\n  \"initialized\": false,\n  \"records\": []\n}");
  EXPECT_EQ(encode_state_file(ScansFile{}), "{\n  \"version\": 1,\n  \"records\": []\n}");
  const std::string fresh = encode_state_file(PreferencesFile{});
  EXPECT_EQ(fresh,
            "{\n  \"version\": 1,\n  \"next_pin_id\": 1,\n  \"pinned_folders\": [],\n"
            "  \"telemetry_consent\": null\n}");
  // The text is read back as well: the default document must survive the round trip, with null
  // turning into no consent again.
  EXPECT_EQ(decode_state_file<PreferencesFile>(fresh), PreferencesFile{});
}

TEST(StateFileWriting, TextsKeepTheSharedEscapesAndRepairBadBytes) {
  BasketFile basket;
  BasketRecord record;
  // C3 A9 is a valid two-byte character and 7F needs no escape, so both pass unchanged. ED B2 80
  // encodes the surrogate U+DC80, which UTF-8 does not allow; the three bytes together become one
  // U+FFFD, written as EF BF BD.
  record.path = "C:\\a/b \"q\"\t\x01\x7F\xC3\xA9 \xED\xB2\x80";
  basket.records.push_back(record);
  const std::string text = encode_state_file(basket);
  // The literal is split because a raw string does not process \x escapes; the part with bytes has
  // to be an ordinary one.
  EXPECT_NE(text.find(R"("path": "C:\\a/b \"q\"\t\u0001)" "\x7F\xC3\xA9 \xEF\xBF\xBD\""),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tallowbee::persistence
