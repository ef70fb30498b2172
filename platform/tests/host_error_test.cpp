/*
 * Pins down how host errno values, Win32 codes and HRESULTs turn into one error type with Windows
 * wording. An error made from an errno keeps that number and the failing call's name beside the
 * mapped code, so nothing is lost for diagnosis. The texts are compared in full, so changing the
 * mapping or the wording must be matched here.
 */
#include "tallowbee/platform/host_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace tallowbee::platform {
namespace {

struct ErrnoCase {
  int error_number;
  uint32_t win32;
  const char* message;
};

// The mapping is not one to one: EACCES and EPERM both become 5, so the errno cannot be recovered
// from the code alone.
constexpr ErrnoCase kErrnoCases[] = {
    {ENOENT, 2, "The system cannot find the file specified. (0x80070002)"},
    {ENOTDIR, 3, "The system cannot find the path specified. (0x80070003)"},
    {EACCES, 5, "Access is denied. (0x80070005)"},
    {EPERM, 5, "Access is denied. (0x80070005)"},
    {EBUSY, 32,
     "The process cannot access the file because it is being used by another process. "
     "(0x80070020)"},
    {EEXIST, 183, "Cannot create a file when that file already exists. (0x800700B7)"},
    {ENOTEMPTY, 145, "The directory is not empty. (0x80070091)"},
    {EROFS, 19, "The media is write protected. (0x80070013)"},
    {ENOSPC, 112, "There is not enough space on the disk. (0x80070070)"},
    {EXDEV, 17, "The system cannot move the file to a different disk drive. (0x80070011)"},
    {ELOOP, 1921, "The name of the file cannot be resolved by the system. (0x80070781)"},
    {ENAMETOOLONG, 206, "The filename or extension is too long. (0x800700CE)"},
    {EIO, 1117, "The request could not be performed because of an I/O device error. (0x8007045D)"},
    {EHWPOISON, 31, "A device attached to the system is not functioning. (0x8007001F)"},
};

TEST(HostError, ErrnoTakesTheWindowsFormAndKeepsWhatFailed) {
  for (const auto& c : kErrnoCases) {
    const HostError error = HostError::from_errno(c.error_number, "openat2");
    EXPECT_EQ(error.code(), c.win32) << c.error_number;
    EXPECT_TRUE(error.is_win32());
    // A Win32 code sits in the low 16 bits below 0x8007. ELOOP, for example, maps to 1921, which
    // is 0x781, and gives 0x80070781.
    EXPECT_EQ(error.hresult(), 0x80070000u | c.win32);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.error_number(), c.error_number);
    EXPECT_STREQ(error.call(), "openat2");
  }
}

TEST(HostError, NotFoundMeansAMissingItemOrPath) {
  struct Case {
    HostError error;
    bool not_found;
  };
  // Either of the codes 2 and 3 means the item is missing. A refused access or a bad network path
  // says nothing about whether it exists, so those must not count.
  const Case cases[] = {
      {HostError::from_errno(ENOENT, "openat2"), true},
      {HostError::from_errno(ENOTDIR, "openat2"), true},
      {HostError::from_win32(win32::kPathNotFound, "x"), true},
      {HostError::from_errno(EACCES, "openat2"), false},
      {HostError::from_win32(win32::kBadNetPath, "x"), false},
      // Another facility whose low half happens to be 2.
      {HostError::from_hresult(0x80040002, "x"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.not_found(), c.not_found) << c.error.message();
}

TEST(HostError, CodesWithoutTextShowTheHresultAlone) {
  // 9999 is 0x270F and has no text in the table, so only the number is shown.
  EXPECT_EQ(HostError::from_win32(9999, "x").message(), "0x8007270F");
  // Not of the Win32 facility: no Win32 text applies, even where the low half has one.
  const HostError foreign = HostError::from_hresult(0x80004005, "x");
  EXPECT_FALSE(foreign.is_win32());
  EXPECT_EQ(foreign.message(), "0x80004005");
  // Short values are padded to eight digits, in upper case.
  EXPECT_EQ(format_hresult(0x12ab), "0x000012AB");
}

TEST(HostError, TheOsErrorFormNamesTheWin32Code) {
  // This form shows the plain Win32 code in decimal, 109 for EPIPE, and not the HRESULT.
  EXPECT_EQ(HostError::from_errno(EPIPE, "send").os_error_message(),
            "The pipe has been ended. (os error 109)");
  EXPECT_EQ(os_error_text(9999), "os error 9999");
}

}  // namespace
}  // namespace tallowbee::platform
