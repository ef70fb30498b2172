/*
 * Keeps the generated TypeScript bindings honest in two independent ways. One test compares the
 * whole generator output with the bindings file in the source tree, so a change to a command
 * without a regenerated file fails. The other looks for chosen snippets in fresh output and needs
 * no file or environment variable, so it still pins the form of the output when the committed file
 * has been regenerated along with a wrong change.
 */
#include "tallowbee/bindings/typescript.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tallowbee::bindings {
namespace {

TEST(GeneratedBindings, CommittedFileIsUpToDate) {
  const char* root = std::getenv("TALLOWBEE_SOURCE_DIR");
  // The assertion has to stop the test here, because building a std::string from a null pointer is
  // undefined behaviour.
  ASSERT_NE(root, nullptr);
  const std::string path = std::string(root) + "/apps/desktop/ui/src/bindings.ts";
  // Binary mode turns off newline translation, so a file that differs only in its line endings
  // also counts as out of date.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream committed;
  committed << in.rdbuf();
  // Comparing inside EXPECT_TRUE keeps a failure short: EXPECT_EQ would print both complete texts.
  EXPECT_TRUE(committed.str() == generate_bindings())
      << path << " is out of date: run `ninja -C <build folder> bindings` and commit it";
}

TEST(GeneratedBindings, FunctionsFollowTheCommandForms) {
  const std::string text = generate_bindings();
  // Each entry is matched as an exact substring, spaces and newlines included. The order of the
  // entries among themselves is not checked.
  const std::string_view expected[] = {
      // A plain command answers its value; the call's failure goes to the caller.
      "  async appInfo(): Promise<AppInfo> {\n    return await invoke<AppInfo>(\"app_info\");\n",
      "  async updateInstallBlocker(): Promise<string | null> {\n",
      "  async subscribeUpdateProgress(onProgress: Channel<UpdateStatus>): Promise<UpdateStatus> {\n",
      // A fallible command answers the ok or error envelope.
      "  async startScan(request: StartScanRequest, onProgress: Channel<ScanProgress>): "
      "Promise<Result<StartScanResponse, CommandRejection>> {\n    return await "
      "envelope(invoke<StartScanResponse>(\"start_scan\", { request, onProgress }));\n",
      "  async getScanResult(scanId: string, focusId: number | null): Promise<Result<ScanResult, "
      "CommandRejection>> {\n",
      "  async windowApplyViewLayout(view: WindowView, animate: boolean, homeHeight: number | "
      "null): Promise<Result<null, CommandRejection>> {\n",
      // Named types.
      "export type SourceRef =\n  | { kind: \"drive\"; driveId: string }\n  | { kind: "
      "\"pinnedFolder\"; pinId: number };\n",
      "export type UpdateStatus =\n  | { status: \"idle\" }\n",
      "  revision?: number | null;\n",
      "  parentId: number | null;\n",
      "export type RiskLevel =\n  | \"safe\"\n  | \"caution\"\n  | \"managed\"\n  | \"protected\";\n",
  };
  for (const auto snippet : expected) {
    // EXPECT rather than ASSERT lets one run report each missing snippet.
    EXPECT_NE(text.find(snippet), std::string::npos) << snippet;
  }
  // The functions above use Channel as a parameter type, but the generated text must not declare
  // that type itself.
  EXPECT_EQ(text.find("export type Channel"), std::string::npos);
}

}  // namespace
}  // namespace tallowbee::bindings
