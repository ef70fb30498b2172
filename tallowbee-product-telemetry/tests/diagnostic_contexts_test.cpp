/*
 * Checks cleaning and writing together by comparing the exact JSON text, which fixes the member
 * order as well as the values.
 */
#include "tallowbee/product_telemetry/diagnostic_contexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tallowbee/json/writer.h"

namespace tallowbee::product_telemetry {
namespace {

// The command fails on its space and backslashes, the timeout is NaN and the last performance
// value is negative, so all three vanish. The retry count and the false flag stay, since false is
// a value and not an absence. The tallowbee context is set last but written first, which shows
// that the order does not depend on assignment.
TEST(DiagnosticContexts, SanitisedFieldsAreLeftOutAndAbsentContextsStayOut) {
  DiagnosticContexts contexts;
  contexts.operation = OperationDiagnosticContext{};
  contexts.operation->phase = std::string("failure");
  contexts.operation->command = std::string(R"(open C:\Users\x)");
  contexts.operation->retry_count = std::int64_t{2};
  contexts.operation->timeout_ms = std::nan("");
  contexts.failure = FailureDiagnosticContext{};
  contexts.failure->handled = false;
  contexts.performance = PerformanceDiagnosticContext{MeasurementKind::scan_run, 12.5, -1.0};
  contexts.tallowbee = TallowbeeDiagnosticContext{AppMode::demo};

  sanitize_diagnostic_contexts(contexts);

  EXPECT_EQ(json::to_json(diagnostic_contexts_to_value(contexts)),
            R"({"tallowbee":{"app_mode":"demo"},)"
            R"("operation":{"phase":"failure","retry_count":2},)"
            R"("failure":{"handled":false},)"
            R"("performance":{"measurement":"scan_run","duration_ms":12.5}})");
  // Visiting the contexts must not create one that was unset.
  EXPECT_FALSE(contexts.system.has_value());
}

TEST(DiagnosticContexts, NoContextIsAnEmptyObject) {
  EXPECT_EQ(json::to_json(diagnostic_contexts_to_value({})), "{}");
}

}  // namespace
}  // namespace tallowbee::product_telemetry
