/*
 * Checks how an item's identity is read from disk and how a failed read is worded. Real files,
 * folders and links in a scratch folder supply the figures and the read errors, while the last
 * test builds host errors by hand to compare the two conversions. An error equal to a default
 * ItemIdentityError means the item is gone; other failures carry a detail text.
 */
#include "tallowbee/cleanup/item_identity.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>

#include <gtest/gtest.h>

#include "cleanup_fixture.h"
#include "host_fixture.h"

namespace tallowbee::cleanup {
namespace {

TEST(HexString, WritesEachByteAsTwoLowerCaseDigits) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::uint8_t i = 0; i < 16; ++i) bytes[i] = i;
  EXPECT_EQ(hex_string_of_bytes(bytes), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(hex_string_of_bytes(std::array<std::uint8_t, 2>{0xAB, 0xFF}), "abff");
  EXPECT_EQ(hex_string_of_bytes({}), "");
}

TEST(ReadItemIdentity, GivesTheItemsOwnFigures) {
  testing::Scratch dir;
  dir.folder("folder");
  dir.file("folder/inside", std::string(100000, 'x'));
  dir.file("old", "before 1970");
  // The access time is left as it is, and the modification time is set to one day before the
  // epoch, which is expected to read back as 0.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.host("old").c_str(), times, 0), 0);

  auto folder = read_item_identity(dir.windows("folder"));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_directory);
  EXPECT_LT(folder->logical_bytes, 100000u);  // the folder's own size, not its contents'
  EXPECT_EQ(folder->path, dir.windows("folder"));

  auto old = read_item_identity(dir.windows("old"));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->modified_at_epoch_seconds, 0u);
  EXPECT_FALSE(old->on_removable_or_remote_drive);
  EXPECT_EQ(old->file_id, hex_string_of_bytes(platform::testing::file_id_on_disk(dir.host("old"))));
  EXPECT_EQ(old->logical_bytes, 11u);
}

TEST(ReadItemIdentity, TellsAGoneItemFromAnUnreadableOne) {
  testing::Scratch dir;
  dir.folder("real");
  // The real folder holds no x, so following the link would make via/x look gone. An error with a
  // detail shows that the link itself was refused.
  dir.link(dir.host("real"), "via");
  auto gone = read_item_identity(dir.windows("nothing/here"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), ItemIdentityError{});
  EXPECT_EQ(revalidation_error_text(gone.error()), "the item no longer exists");
  auto through_link = read_item_identity(dir.windows("via/x"));
  ASSERT_FALSE(through_link);
  ASSERT_TRUE(through_link.error().detail);
  EXPECT_EQ(revalidation_error_text(through_link.error()), *through_link.error().detail);
  EXPECT_TRUE(through_link.error().detail->ends_with("(0x80070781)")) << *through_link.error().detail;
}

// One EACCES gives the same sentence with two endings, the HRESULT or the OS error number 5.
// ENOENT turns into the plain "gone" error by either route.
TEST(IdentityErrors, ListingErrorsAreOsErrorsAndOthersCarryTheHresult) {
  const auto denied = platform::HostError::from_errno(EACCES, "openat");
  EXPECT_EQ(identity_error_from_hresult(denied).detail, "Access is denied. (0x80070005)");
  EXPECT_EQ(identity_error_from_io(denied).detail, "Access is denied. (os error 5)");
  const auto missing = platform::HostError::from_errno(ENOENT, "openat");
  EXPECT_EQ(identity_error_from_hresult(missing), ItemIdentityError{});
  EXPECT_EQ(identity_error_from_io(missing), ItemIdentityError{});
}

}  // namespace
}  // namespace tallowbee::cleanup
