/*
 * Checks how application state is kept in three JSON files, preferences, scans and basket, and
 * which rules decide pin ids and equal places. The disk tests share a fixture that gives each test
 * its own host folder; they act through the store's functions with Windows paths, then look at the
 * same folder through host paths to see bytes, modes and leftovers. Failures are provoked with
 * real obstacles, mostly a directory sitting where a file should go. Tests of ids and record
 * replacement use a store held only in memory, and the matching rules are a plain table.
 */
#include "tallowbee/persistence/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::persistence {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings and odd bytes as they are on disk. A file that cannot be opened
// gives an empty string, so a result of "" does not by itself show that the file exists.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces whatever the file held. The view carries its own length, so the bytes go out exactly as
// given, with no newline added.
void put(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fresh host folder per test, and its Windows form for the store.
class StoreOnDisk : public ::testing::Test {
 protected:
  // mkdtemp overwrites the six X characters in place, which is why it gets a mutable string and
  // why the folder's name is read back from that same string. A fatal failure here keeps the test
  // body from running.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tallowbee-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    host_dir_ = pattern;
    dir_ = windows(host_dir_);
  }
  void TearDown() override { fs::remove_all(host_dir_); }

  // The store takes and reports Windows paths, so expected error paths are built with the same
  // mapping. The result is dereferenced directly: the host path must have a Windows form.
  static std::string windows(const fs::path& host) {
    return *platform::host_path_to_windows(host.string());
  }
  fs::path file(std::string_view name) const { return host_dir_ / name; }
  std::string windows_file(std::string_view name) const { return windows(file(name)); }

  // For tests that expect a clean opening: a file set aside counts as a failure too. The streamed
  // message is evaluated only when the expectation fails, so error() is not touched on success.
  // The explicit move is needed because a member of a local object is not moved out implicitly.
  StateStore open() {
    auto opened = open_store(dir_);
    EXPECT_TRUE(opened.has_value()) << format_store_error(opened.error());
    EXPECT_TRUE(opened->set_aside_paths.empty());
    return std::move(opened->store);
  }

  fs::path host_dir_;
  std::string dir_;
};

// One key of each kind, so that both alternatives of SourceKey pass through encoding and
// comparison.
const SourceKey kVolume = VolumeKey{R"(\\?\Volume{2b5e1c7a-0000-4000-8000-00000000001f}\)", 3735928559};
const SourceKey kRoot = PathKey{R"(C:\)"};

// Two separate proofs: reopening gives back equal values, and the bytes equal the golden files.
// The second catches a format change that the encoder and decoder make together. The values and
// the order of the calls below determine those bytes, so changing either means changing the golden
// files as well.
TEST_F(StoreOnDisk, RoundTripMatchesTheGoldenFiles) {
  StateStore store = open();
  ASSERT_TRUE(pin_location(store, kVolume, R"(Users\ana\Vídeos)", R"(D:\Users\ana\Vídeos)", 1718000000));
  // Quotes, a tab and backslashes must be escaped in JSON, and the mixed separators must come back
  // as they were typed, not normalised.
  ASSERT_TRUE(pin_location(store, kRoot, "srv/\"quoted\"\tname", "C:\\srv/\"quoted\"\tname", 1718000060));
  // The two decisions differ so that swapping them on the way to disk would show.
  ASSERT_TRUE(save_telemetry_consent(store, TelemetryConsent{1, TelemetryConsentDecision::granted,
                                                            TelemetryConsentDecision::refused,
                                                            1718000100}));
  ASSERT_TRUE(record_completed_scan(store, scan_location_for_source(kRoot),
                                    CompletedScanSummary{1718000200, 512110190592, 1073741824,
                                                         1843211, 201455, 17}));
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. It would not survive a
  // detour through a double or a signed integer.
  ASSERT_TRUE(record_completed_scan(store, ScanLocation{kVolume, R"(Users\ana\Vídeos)"},
                                    CompletedScanSummary{1718000300, 18446744073709551615u, 0, 0, 1, 0}));
  // The pending record leaves the volume serial and file id at their defaults, while the confirmed
  // one fills them in and sets the other flags, so both forms of a record are written.
  BasketRecord pending;
  pending.pending_verification = true;
  pending.path = R"(C:\Users\ana\Downloads\setup.iso)";
  pending.logical_bytes = 4700000000;
  pending.size_on_disk_bytes = 4700004352;
  pending.modified_at_epoch_seconds = 1717000000;
  pending.risk = "caution";
  BasketRecord confirmed;
  confirmed.path = R"(C:\Users\ana\AppData\Local\Temp)";
  confirmed.volume_serial = 3735928559;
  confirmed.file_id = "000000000000000000000000000a1b2c";
  confirmed.logical_bytes = 120;
  confirmed.size_on_disk_bytes = 4096;
  confirmed.modified_at_epoch_seconds = 1716000000;
  confirmed.risk = "protected";
  confirmed.cloud_only = true;
  confirmed.is_protected = true;
  confirmed.hard_linked = true;
  ASSERT_TRUE(save_basket_records(store, {pending, confirmed}));

  // This store comes from the files alone; the first one still holds what the calls built up in
  // memory.
  const StateStore reopened = open();
  EXPECT_EQ(reopened.preferences, store.preferences);
  EXPECT_EQ(reopened.scans, store.scans);
  EXPECT_EQ(reopened.basket, store.basket);
  // The two pins took ids 1 and 2, so the stored counter must already point at 3.
  EXPECT_EQ(reopened.preferences.next_pin_id, 3u);

  const char* source_dir = std::getenv("TALLOWBEE_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr) << "run through ctest, which names the source folder";
  const fs::path golden = fs::path(source_dir) / "tallowbee-persistence/tests/golden";
  for (const char* name : {"preferences.json", "scans.json", "basket.json"}) {
    EXPECT_EQ(slurp(file(name)), slurp(golden / name)) << name;
    struct stat st;
    ASSERT_EQ(::stat(file(name).c_str(), &st), 0);
    // The mask drops the file type bits. 0600 leaves reading and writing to the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_FALSE(fs::exists(file(std::string(name) + ".tmp"))) << name;
  }
}

// Opening may create folders but must leave them empty, and saving one part of the state must not
// bring the other files into being.
TEST_F(StoreOnDisk, CreatesMissingParentsAndNoFileBeforeTheFirstSave) {
  const fs::path nested = host_dir_ / "a" / "b" / "c";
  auto opened = open_store(windows(nested));
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(fs::is_empty(nested));
  ASSERT_TRUE(save_preferences(opened->store));
  EXPECT_TRUE(fs::exists(nested / "preferences.json"));
  EXPECT_FALSE(fs::exists(nested / "scans.json"));
}

TEST_F(StoreOnDisk, UnreadableFilesAreSetAsideWithTheirBytes) {
  const std::string preferences = R"({"version":2,"next_pin_id":9,"pinned_folders":[]})";
  const std::string basket = "{\"version\":1,\"records\":[{\"path\":\"caf\xE9\"}]}";
  put(file("preferences.json"), preferences);
  put(file("scans.json"), "");
  // An older set-aside file is replaced: the check below expects the empty content of the new one,
  // not this text.
  put(file("scans.json.invalid"), "left from an earlier run");
  put(file("basket.json"), basket);

  auto opened = open_store(dir_);
  ASSERT_TRUE(opened.has_value()) << format_store_error(opened.error());
  // The vector comparison also fixes the order: preferences, scans, basket.
  EXPECT_EQ(opened->set_aside_paths,
            (std::vector<std::string>{windows_file("preferences.json.invalid"),
                                      windows_file("scans.json.invalid"),
                                      windows_file("basket.json.invalid")}));
  EXPECT_EQ(opened->store.preferences, PreferencesFile{});
  EXPECT_EQ(opened->store.scans, ScansFile{});
  EXPECT_EQ(opened->store.basket, BasketFile{});
  EXPECT_EQ(slurp(file("preferences.json.invalid")), preferences);
  EXPECT_EQ(slurp(file("scans.json.invalid")), "");
  EXPECT_EQ(slurp(file("basket.json.invalid")), basket);
  for (const char* name : {"preferences.json", "scans.json", "basket.json"}) {
    EXPECT_FALSE(fs::exists(file(name))) << name;
  }
}

TEST_F(StoreOnDisk, OneUnreadableFileLeavesTheOthersLoaded) {
  // A second document after the first makes the file invalid, whereas the trailing line break in
  // the basket file below is accepted.
  put(file("scans.json"), "{\"version\":1,\"records\":[]}\n{}");
  put(file("basket.json"), "{\"version\":1,\"initialized\":true,\"records\":[]}\r\n");
  auto opened = open_store(dir_);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->set_aside_paths, std::vector<std::string>{windows_file("scans.json.invalid")});
  EXPECT_TRUE(opened->store.basket.initialized);
}

// Bad content and a failed read are treated differently: the first is set aside and opening goes
// on, the second ends it. Preferences are handled before scans, so they have already been moved
// when the directory named scans.json stops the opening.
TEST_F(StoreOnDisk, ReadFailureStopsOpeningAndKeepsWhatWasSetAside) {
  put(file("preferences.json"), "not json");
  fs::create_directory(file("scans.json"));
  auto opened = open_store(dir_);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().context, "read");
  EXPECT_EQ(opened.error().path, windows_file("scans.json"));
  EXPECT_TRUE(format_store_error(opened.error()).starts_with("could not read " + windows_file("scans.json") + ": "));
  EXPECT_EQ(slurp(file("preferences.json.invalid")), "not json");
  EXPECT_TRUE(fs::is_directory(file("scans.json")));
}

// Nothing but a regular file of bounded size is read: a link to an endless device, a pipe
// with no writer or a huge file fail the opening at once, and stay where they are.
TEST_F(StoreOnDisk, StateFilesThatAreNotBoundedRegularFilesCannotBeRead) {
  // One obstacle: make receives the path of scans.json, where nothing exists yet, and puts the
  // object there.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"link to a good file",
       [](const fs::path& p) {
         // The target holds a document that would load, so the refusal can only come from the link
         // itself. The target stays in the folder for the later cases, which do not use it.
         put(p.string() + ".real", "{\"version\":1,\"records\":[]}");
         fs::create_symlink(p.string() + ".real", p);
       }},
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"above the size limit",
       [](const fs::path& p) {
         put(p, "");
         // One byte over the limit is the smallest size that must be refused.
         fs::resize_file(p, kMaxScansFileBytes + 1);  // sparse: costs no disk
       }},
  };
  for (const auto& c : cases) {
    const fs::path scans = file("scans.json");
    c.make(scans);
    auto opened = open_store(dir_);
    ASSERT_FALSE(opened.has_value()) << c.what;
    EXPECT_EQ(opened.error().context, "read") << c.what;
    EXPECT_EQ(opened.error().path, windows_file("scans.json")) << c.what;
    // symlink_status looks at the link and not at its target, so the checks are about the entry
    // named scans.json itself.
    EXPECT_TRUE(fs::exists(fs::symlink_status(scans))) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file("scans.json.invalid")))) << c.what;
    // Removes the link, pipe or file, so that the next case finds the name free. For a link the
    // target is left alone.
    fs::remove(scans);
  }
}

TEST_F(StoreOnDisk, SetAsideFailureNamesTheFileItself) {
  put(file("basket.json"), "[");
  // A file cannot be renamed onto a directory, and the folder inside keeps this one from being
  // removed as an empty directory.
  fs::create_directories(file("basket.json.invalid") / "occupied");
  auto opened = open_store(dir_);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().context, "set aside");
  // The error names the file that could not be moved, not the .invalid destination, and that file
  // keeps its place and its bytes.
  EXPECT_EQ(opened.error().path, windows_file("basket.json"));
  EXPECT_EQ(slurp(file("basket.json")), "[");
}

TEST_F(StoreOnDisk, DirectoryThatCannotBeCreated) {
  // A regular file cannot have children, so creating a folder below it must fail.
  put(file("plain"), "");
  const std::string below_a_file = windows_file("plain") + R"(\data)";
  auto opened = open_store(below_a_file);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(format_store_error(opened.error()).starts_with("could not create " + below_a_file + ": "))
      << format_store_error(opened.error());
  // An empty or relative value is no directory, never the working directory.
  for (const char* refused : {"", "data", R"(C:data)"}) {
    // "C:data" names a drive but no root, so it is relative as well. The error repeats the value
    // exactly as it was passed in.
    auto r = open_store(refused);
    ASSERT_FALSE(r.has_value()) << refused;
    EXPECT_EQ(r.error().context, "create") << refused;
    EXPECT_EQ(r.error().path, refused);
  }
}

// The counter of 5 can only come from the real file, since the temporary one breaks off mid-word.
// The next save must cope with the leftover and end with the temporary name gone.
TEST_F(StoreOnDisk, LeftoverTemporaryFileIsIgnoredThenReplaced) {
  put(file("preferences.json"), R"({"version":1,"next_pin_id":5,"pinned_folders":[]})");
  put(file("preferences.json.tmp"), "half a docu");
  ::chmod(file("preferences.json.tmp").c_str(), 0644);
  StateStore store = open();
  EXPECT_EQ(store.preferences.next_pin_id, 5u);
  ASSERT_TRUE(save_preferences(store));
  EXPECT_FALSE(fs::exists(file("preferences.json.tmp")));
  EXPECT_EQ(decode_state_file<PreferencesFile>(slurp(file("preferences.json")))->next_pin_id, 5u);
}

// A second instance of the program saves the same file: both write its one temporary name,
// and neither may take the other's temporary file away or publish it half written.
TEST_F(StoreOnDisk, TwoProgramsSavingOneFileTakeTurns) {
  // The two threads stand in for two programs: each calls write_state_file with its own data, and
  // they share no store, only the path and the failure counter.
  const std::string path = windows_file(kPreferencesFileName);
  std::atomic<int> failures{0};
  // The ids run from 1000 to 1099 in one thread and from 5000 to 5099 in the other, so the final
  // content tells who wrote it. Failures are counted here and checked after both threads have
  // ended.
  const auto saves = [&](std::uint64_t first_id) {
    for (std::uint64_t i = 0; i < 100; ++i) {
      PreferencesFile preferences;
      preferences.next_pin_id = first_id + i;
      if (!write_state_file(path, preferences)) ++failures;
      // A program saves now and then: two saving back to back without a pause would keep
      // taking the lock from each other, which the lock's bounded wait is not made for.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  std::thread one(saves, 1000);
  std::thread other(saves, 5000);
  // Both joins must come before the checks and before the locals captured by reference go away.
  one.join();
  other.join();
  EXPECT_EQ(failures, 0);
  auto last = decode_state_file<PreferencesFile>(slurp(file("preferences.json")));
  ASSERT_TRUE(last);
  // Each thread's last save is its first id plus 99. Whichever thread finished last, the file must
  // hold one of these two values; anything else means that a later save was lost or overwritten by
  // an earlier one.
  EXPECT_TRUE(last->next_pin_id == 1099 || last->next_pin_id == 5099) << last->next_pin_id;
  EXPECT_FALSE(fs::exists(file("preferences.json.tmp")));
}

// Blocks the two stages of a save in turn, writing the temporary file and then renaming it over
// the real one. The context tells them apart: "write" names the temporary path, "replace" the
// final one.
TEST_F(StoreOnDisk, FailedWriteLeavesTheFileWholeAndRemovesTheTemporaryFile) {
  StateStore store = open();
  ASSERT_TRUE(pin_location(store, kRoot, "a", R"(C:\a)", 1));
  const std::string before = slurp(file("preferences.json"));

  // A directory where the temporary file goes: the write fails.
  fs::create_directory(file("preferences.json.tmp"));
  auto failed = pin_location(store, kRoot, "b", R"(C:\b)", 2);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().context, "write");
  EXPECT_EQ(failed.error().path, windows_file("preferences.json.tmp"));
  EXPECT_EQ(slurp(file("preferences.json")), before);
  fs::remove(file("preferences.json.tmp"));

  // A directory in place of the file: the rename fails.
  fs::rename(file("preferences.json"), file("kept"));
  // The real file is parked under another name, and a directory that is not empty takes its place,
  // which a rename of a file cannot replace.
  fs::create_directories(file("preferences.json") / "occupied");
  failed = pin_location(store, kRoot, "b", R"(C:\b)", 2);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().context, "replace");
  EXPECT_EQ(failed.error().path, windows_file("preferences.json"));
  EXPECT_TRUE(format_store_error(failed.error()).starts_with("could not replace " + windows_file("preferences.json") + ": "));
  // After a failed rename the finished temporary file must be cleaned up as well.
  EXPECT_FALSE(fs::exists(file("preferences.json.tmp")));
  fs::remove_all(file("preferences.json"));
  // Puts the good file back, so that the retry is judged against the state from before both
  // failures.
  fs::rename(file("kept"), file("preferences.json"));

  // Nothing of the failed attempts stayed in memory: the retry writes, with the next id.
  const auto retried = pin_location(store, kRoot, "b", R"(C:\b)", 2);
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(retried->kind, PinOutcome::Kind::created);
  EXPECT_EQ(retried->pin.id, 2u);
  // Two pins on disk: "a" from the start and "b" once, although it was tried three times.
  EXPECT_EQ(decode_state_file<PreferencesFile>(slurp(file("preferences.json")))->pinned_folders.size(), 2u);
}

// Each operation against a blocked write: memory and disk keep the state from before the call.
TEST_F(StoreOnDisk, FailedSavesRollBack) {
  {
    // Seeds all three files, then drops the store so that each case starts from disk. The pin with
    // id 1 and the scan record must exist: removing something absent writes nothing and so would
    // not run into the blocked write.
    StateStore store = open();
    ASSERT_TRUE(pin_location(store, kRoot, "a", R"(C:\a)", 1));
    ASSERT_TRUE(save_telemetry_consent(store, TelemetryConsent{1, TelemetryConsentDecision::refused,
                                                              TelemetryConsentDecision::refused, 1}));
    ASSERT_TRUE(record_completed_scan(store, scan_location_for_source(kRoot), {}));
    ASSERT_TRUE(save_basket_records(store, {}));
  }
  // The file member names the state file that the operation writes, and so which temporary name
  // gets blocked.
  struct Case {
    const char* what;
    const char* file;
    std::function<bool(StateStore&)> run;  // true when the operation failed
  };
  const Case cases[] = {
      {"pin", "preferences.json",
       [](StateStore& s) { return !pin_location(s, kVolume, "x", R"(D:\x)", 5); }},
      {"unpin", "preferences.json", [](StateStore& s) { return !remove_pinned_folder(s, 1); }},
      {"consent", "preferences.json",
       [](StateStore& s) {
         // Both decisions and the time differ from the seeded consent, so a change left behind in
         // memory would show in the comparison.
         return !save_telemetry_consent(s, TelemetryConsent{1, TelemetryConsentDecision::granted,
                                                            TelemetryConsentDecision::granted, 9});
       }},
      {"forget", "scans.json",
       [](StateStore& s) { return !forget_scan_records(s, scan_location_for_source(kRoot)); }},
      {"basket", "basket.json",
       [](StateStore& s) { return !save_basket_records(s, {BasketRecord{}}); }},
  };
  for (const Case& c : cases) {
    StateStore store = open();
    // A full copy taken before the call, so that a change to an unrelated part of the state is
    // noticed too.
    const StateStore before = store;
    const std::string on_disk = slurp(file(c.file));
    const fs::path blocker = file(std::string(c.file) + ".tmp");
    fs::create_directory(blocker);
    EXPECT_TRUE(c.run(store)) << c.what;
    // The blocker must go before the next case, because several cases use the same file.
    fs::remove(blocker);
    EXPECT_EQ(store.preferences, before.preferences) << c.what;
    EXPECT_EQ(store.scans, before.scans) << c.what;
    EXPECT_EQ(store.basket, before.basket) << c.what;
    EXPECT_EQ(slurp(file(c.file)), on_disk) << c.what;
  }
}

// The exception to rolling back: the call reports the failure, yet the finished scan can still be
// found in memory, while no scans.json appears on disk.
TEST_F(StoreOnDisk, FailedScanRecordStaysInMemory) {
  StateStore store = open();
  fs::create_directory(file("scans.json.tmp"));
  EXPECT_FALSE(record_completed_scan(store, scan_location_for_source(kRoot), {.file_count = 3}));
  EXPECT_EQ(find_scan_record(store, scan_location_for_source(kRoot))->file_count, 3u);
  EXPECT_FALSE(fs::exists(file("scans.json")));
}

TEST_F(StoreOnDisk, EqualPlaceIsNotPinnedTwiceAndNothingIsWritten) {
  StateStore store = open();
  const auto first = pin_location(store, PathKey{R"(E:\)"}, R"(Projects\Photos)", R"(E:\Projects\Photos)", 10);
  ASSERT_TRUE(first.has_value());
  // With the file gone, any write by the second call would show up as the file coming back.
  fs::remove(file("preferences.json"));
  // The slash style and trailing separators differ from the first pin, but the place is the same,
  // so the first pin is returned unchanged, with its old paths and time.
  const auto again = pin_location(store, PathKey{"E:"}, "Projects/Photos/", "E:/Projects/Photos/", 20);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->kind, PinOutcome::Kind::existing);
  EXPECT_EQ(again->pin, first->pin);
  EXPECT_FALSE(fs::exists(file("preferences.json")));
  // Letter case does count, so this is a new place. It gets id 2, which shows that the repeated
  // pin used up no id.
  const auto lower = pin_location(store, PathKey{"E:"}, R"(projects\photos)", R"(E:\projects\photos)", 30);
  ASSERT_TRUE(lower.has_value());
  EXPECT_EQ(lower->kind, PinOutcome::Kind::created);
  EXPECT_EQ(lower->pin.id, 2u);
}

TEST_F(StoreOnDisk, RemovingOrForgettingNothingWritesNothing) {
  StateStore store = open();
  EXPECT_EQ(remove_pinned_folder(store, 7), false);
  EXPECT_EQ(forget_scan_records(store, scan_location_for_source(kRoot)), false);
  // An empty folder rules out a state file and a leftover temporary file alike.
  EXPECT_TRUE(fs::is_empty(host_dir_));
}

// Ids 1 to 3 are given and 3 is removed; the next pin still gets 4, because the counter does not
// go back.
TEST(PinIds, AreNeverReused) {
  StateStore store = in_memory_store();
  for (const char* path : {"a", "b", "c"}) ASSERT_TRUE(pin_location(store, kRoot, path, path, 0));
  ASSERT_EQ(remove_pinned_folder(store, 3), true);
  EXPECT_EQ(pin_location(store, kRoot, "d", "d", 0)->pin.id, 4u);

  // A counter that lags behind the pins (hand-edited) still gives a fresh id.
  store.preferences.next_pin_id = 2;
  // The counter says 2, but pins 1, 2 and 4 exist, so the new id is one above the highest, 5, and
  // the counter moves on to 6.
  EXPECT_EQ(pin_location(store, kRoot, "e", "e", 0)->pin.id, 5u);
  EXPECT_EQ(store.preferences.next_pin_id, 6u);
}

// The last counter value is never given out, since the counter could not move past it. The refusal
// leaves both the pins and the counter as they were.
TEST(PinIds, RefusedAtTheLargestCounter) {
  StateStore store = in_memory_store();
  store.preferences.next_pin_id = UINT64_MAX;
  auto refused = pin_location(store, kRoot, "a", R"(C:\a)", 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(format_store_error(refused.error()), R"(could not pin C:\a: no pin id is left)");
  EXPECT_TRUE(store.preferences.pinned_folders.empty());
  EXPECT_EQ(store.preferences.next_pin_id, UINT64_MAX);

  store.preferences.next_pin_id = 1;
  // Here the counter is low, but an existing pin holds the largest id, and one more than that
  // would wrap round to 0. This must be refused too.
  store.preferences.pinned_folders.push_back(PinnedFolder{UINT64_MAX, kRoot, "z", "z", 0});
  EXPECT_FALSE(pin_location(store, kRoot, "a", R"(C:\a)", 0).has_value());
  // An equal place still answers its pin.
  EXPECT_EQ(pin_location(store, kRoot, "z", "z", 0)->kind, PinOutcome::Kind::existing);
}

// The order matters: the record to forget and the pin with id 1 come from the calls above, and
// true means that something was really removed.
TEST(InMemoryStore, EverySaveSucceeds) {
  StateStore store = in_memory_store();
  EXPECT_TRUE(pin_location(store, kRoot, "a", "a", 0));
  EXPECT_TRUE(save_telemetry_consent(store, TelemetryConsent{}));
  EXPECT_TRUE(record_completed_scan(store, scan_location_for_source(kRoot), {}));
  EXPECT_EQ(forget_scan_records(store, scan_location_for_source(kRoot)), true);
  EXPECT_TRUE(save_basket_records(store, {}));
  EXPECT_TRUE(store.basket.initialized);
  EXPECT_EQ(remove_pinned_folder(store, 1), true);
}

TEST(ScanRecords, NewestRecordReplacesEveryMatchAtTheEnd) {
  StateStore store = in_memory_store();
  const ScanLocation place{kRoot, "Data"};
  // Set directly, because recording would not leave two records for one place. The first and third
  // are the same folder in different spellings.
  store.scans.records = {StoredRecord{place, {.file_count = 1}},
                         StoredRecord{ScanLocation{kVolume, ""}, {.file_count = 2}},
                         StoredRecord{ScanLocation{PathKey{"C:"}, "\\Data\\"}, {.file_count = 3}}};
  ASSERT_TRUE(record_completed_scan(store, place, {.file_count = 4}));
  // Records 1 and 3 are both dropped, 2 keeps its place, and 4 is appended, which leaves 2 and 4.
  ASSERT_EQ(store.scans.records.size(), 2u);
  EXPECT_EQ(store.scans.records[0].summary.file_count, 2u);
  EXPECT_EQ(store.scans.records[1].summary.file_count, 4u);
  // A third spelling of the folder finds the new record, so lookup follows the same rules as
  // replacement.
  EXPECT_EQ(find_scan_record(store, ScanLocation{PathKey{"C:/"}, "Data/"})->file_count, 4u);
}

struct MatchCase {
  ScanLocation a;
  ScanLocation b;
  bool same;
};

// The rows fix these rules: either slash will do, separators at the end of a key and at both ends
// of a relative path are ignored, but letter case and a doubled separator inside a path count.
// Volumes must also agree on the serial number, and a volume key does not equal a path key even
// with the same text.
const MatchCase kMatches[] = {
    {{PathKey{R"(C:\)"}, R"(Projects\Photos)"}, {PathKey{"C:"}, "Projects/Photos/"}, true},
    {{PathKey{"C:/"}, R"(\Projects\)"}, {PathKey{R"(C:\\)"}, "Projects"}, true},
    {{PathKey{"C:"}, "Projects"}, {PathKey{"c:"}, "Projects"}, false},
    {{PathKey{"C:"}, "Projects"}, {PathKey{"C:"}, "projects"}, false},
    {{PathKey{"C:"}, R"(a\\b)"}, {PathKey{"C:"}, R"(a\b)"}, false},
    {{PathKey{"C:"}, ""}, {PathKey{"C:"}, R"(\)"}, true},
    {{VolumeKey{R"(\\?\Volume{1}\)", 7}, ""}, {VolumeKey{R"(\\?\Volume{1})", 7}, ""}, true},
    {{VolumeKey{"//?/Volume{1}/", 7}, ""}, {VolumeKey{R"(\\?\Volume{1})", 7}, ""}, true},
    {{VolumeKey{R"(\\?\Volume{1}\)", 7}, ""}, {VolumeKey{R"(\\?\Volume{1}\)", 8}, ""}, false},
    {{VolumeKey{R"(\\?\Volume{1}\)", 7}, ""}, {VolumeKey{R"(\\?\volume{1}\)", 7}, ""}, false},
    {{VolumeKey{R"(C:\)", 7}, ""}, {PathKey{R"(C:\)"}, ""}, false},
};

TEST(LocationIdentity, ComparisonRules) {
  for (const auto& c : kMatches) {
    EXPECT_EQ(scan_location_matches(c.a, c.b), c.same)
        << c.a.relative_path << " / " << c.b.relative_path;
    // The comparison must give the same answer with its arguments swapped.
    EXPECT_EQ(scan_location_matches(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace tallowbee::persistence
