/*
 * Checks the event catalogue, the signal envelope and the runtime context against literal texts,
 * so a change to a name, a value or the member order shows up as a failure. The catalogue is a
 * table of cases run by one loop. The envelope test goes through the real encoder, and the context
 * tests change the process environment and clear it afterwards.
 */
#include "tallowbee/product_telemetry/events.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tallowbee/commands/encode.h"
#include "tallowbee/json/writer.h"
#include "tallowbee/product_telemetry/runtime_context.h"

namespace tallowbee::product_telemetry {
namespace {

using commands::UpdateInstaller;
using commands::UpdateTrigger;

// One event with its expected signal name and the exact JSON text of its properties.
struct CatalogueCase {
  ProductEvent event;
  std::string_view name;
  std::string_view properties;
};

// Each kind appears at least once. The chosen parameters are mostly not the first of their
// enumeration, because a zero byte would also result from a parameter that was never stored.
const CatalogueCase kCatalogue[] = {
    {ProductEvent::desktop_launched(), "desktop_launched", "{}"},
    {ProductEvent::scan_started(ScanScope::pinned_folder), "scan_started",
     R"({"scope":"pinned_folder"})"},
    {ProductEvent::scan_finished(ScanScope::drive, ScanOutcome::stale), "scan_finished",
     R"({"scope":"drive","outcome":"stale"})"},
    {ProductEvent::scan_finished(ScanScope::pinned_folder, ScanOutcome::cancelled),
     "scan_finished", R"({"scope":"pinned_folder","outcome":"cancelled"})"},
    {ProductEvent::cleanup_plan_started(), "cleanup_plan_started", "{}"},
    {ProductEvent::deletion_finished(DeletionMethod::permanent, DeletionOutcome::partial),
     "deletion_finished", R"({"method":"permanent","outcome":"partial"})"},
    {ProductEvent::deletion_finished(DeletionMethod::recycle, DeletionOutcome::aborted),
     "deletion_finished", R"({"method":"recycle","outcome":"aborted"})"},
    {ProductEvent::update_offered(UpdateTrigger::Manual), "update_offered",
     R"({"trigger":"manual"})"},
    {ProductEvent::update_download_finished(DownloadOutcome::failed), "update_download_finished",
     R"({"outcome":"failed"})"},
    {ProductEvent::update_install_started(UpdateInstaller::Msi), "update_install_started",
     R"({"installer":"msi"})"},
    // A parameter that no catalogue value names never turns into a property.
    {ProductEvent{ProductEventKind::scan_started, 9, 0}, "scan_started", "{}"},
};

TEST(ProductEventCatalogue, NamesAndFixedProperties) {
  for (const auto& c : kCatalogue) {
    EXPECT_EQ(event_name(c.event), c.name);
    // The name is printed on failure, as the JSON alone, such as "{}", would not tell which case
    // broke.
    EXPECT_EQ(json::to_json(event_properties(c.event)), c.properties) << c.name;
  }
}

// An event without properties must still send an empty object. The fixed build id makes the whole
// text predictable, and it appears twice: alone and after the release prefix.
TEST(AnalyticsSignalEnvelope, WrittenInWireOrderWithAnEmptyPropertiesObject) {
  const auto context = runtime_context("0123456789abcdef0123456789abcdef01234567", true);
  const auto event = ProductEvent::desktop_launched();
  const auto text = commands::encode(analytics_signal(event_name(event), event_properties(event),
                                                      context));
  // Stops here if encoding failed, because the lines below dereference the result.
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"name":"desktop_launched","owner_surface":"desktop","owner_runtime":"native",)"
            R"("dimensions":{"telemetry_schema_version":2,"tallowbee_product":"tallowbee",)"
            R"("tallowbee_surface":"desktop","tallowbee_runtime":"native",)"
            R"("tallowbee_environment":"production","tallowbee_verification":true,)"
            R"("tallowbee_release":"tallowbee-desktop+0123456789abcdef0123456789abcdef01234567",)"
            R"("tallowbee_build":"0123456789abcdef0123456789abcdef01234567"},)"
            R"("properties":{},"process_person_profile":false})");
  // Cuts the dimensions object out of the encoded signal and compares it with the direct
  // conversion, so both ways of writing a context must agree. The + 1 takes in the closing brace
  // at which the second search stops.
  EXPECT_EQ(json::to_json(runtime_context_to_value(context)),
            text->substr(text->find("{\"telemetry"), text->find("},\"properties") -
                                                         text->find("{\"telemetry") + 1));
}

// Near misses such as "01", "true" and a 1 with a trailing space must leave verification off, as
// must an empty value.
TEST(RuntimeContext, VerificationOnlyForExactlyOne) {
  struct Case {
    const char* value;  // nullptr: unset
    bool verification;
  };
  const Case cases[] = {{nullptr, false}, {"", false}, {"1", true}, {"1 ", false},
                        {"true", false},  {"01", false}};
  for (const auto& c : cases) {
    if (c.value) {
      // The last argument makes setenv replace the value left by the case before.
      setenv(kVerificationVariable.data(), c.value, 1);
    } else {
      // Removes the variable explicitly, since the environment that started the test may already
      // hold it.
      unsetenv(kVerificationVariable.data());
    }
    EXPECT_EQ(build_runtime_context().tallowbee_verification, c.verification)
        << (c.value ? c.value : "(unset)");
  }
  // Later tests in the same process would otherwise see the value of the last case.
  unsetenv(kVerificationVariable.data());
}

TEST(RuntimeContext, BuildIdentifierIsFortyLowerHexDigits) {
  const std::string_view id = build_identifier();
  // Fatal on purpose: the digit check below would also pass for an empty id.
  ASSERT_EQ(id.size(), 40u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string_view::npos);
  // 58 is the 18 characters of the release prefix plus the 40 digits of the id.
  EXPECT_EQ(build_runtime_context().tallowbee_release.size(), 58u);
}

}  // namespace
}  // namespace tallowbee::product_telemetry
