// Host failures in the Windows form the rest of the system shows.
// A HostError keeps what really failed (errno and the call's name) next to the
// Win32 code and HRESULT it stands for; message() is the system text, a blank and
// the HRESULT in parentheses ("Access is denied. (0x80070005)").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallowbee::platform {

// Win32 error codes the host produces or the scanner's rules test for.
namespace win32 {
inline constexpr uint32_t kInvalidFunction = 1;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kInvalidDrive = 15;
inline constexpr uint32_t kNotSameDevice = 17;
inline constexpr uint32_t kNoMoreFiles = 18;
inline constexpr uint32_t kWriteProtect = 19;
inline constexpr uint32_t kNotReady = 21;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kBadNetPath = 53;
inline constexpr uint32_t kBadNetName = 67;
inline constexpr uint32_t kNetNameDeleted = 64;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kBrokenPipe = 109;
inline constexpr uint32_t kOpenFailed = 110;
inline constexpr uint32_t kSemTimeout = 121;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kInsufficientBuffer = 122;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kBadPathname = 161;
inline constexpr uint32_t kBusy = 170;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kFilenameExcedRange = 206;
inline constexpr uint32_t kFileTooLarge = 223;
inline constexpr uint32_t kPipeBusy = 231;
inline constexpr uint32_t kMoreData = 234;
inline constexpr uint32_t kDirectory = 267;
inline constexpr uint32_t kDirectoryNotSupported = 336;
inline constexpr uint32_t kInvalidAddress = 487;
inline constexpr uint32_t kOperationAborted = 995;
inline constexpr uint32_t kNotifyEnumDir = 1022;
inline constexpr uint32_t kIoDevice = 1117;
inline constexpr uint32_t kTooManyLinks = 1142;
inline constexpr uint32_t kNotFound = 1168;
inline constexpr uint32_t kConnectionUnavail = 1201;
inline constexpr uint32_t kNoNetOrBadPath = 1203;
inline constexpr uint32_t kNoNetwork = 1222;
inline constexpr uint32_t kCancelled = 1223;
inline constexpr uint32_t kConnectionRefused = 1225;
inline constexpr uint32_t kPrivilegeNotHeld = 1314;
inline constexpr uint32_t kFileCorrupt = 1392;
inline constexpr uint32_t kNoSystemResources = 1450;
inline constexpr uint32_t kTimeout = 1460;
inline constexpr uint32_t kCantResolveFilename = 1921;
inline constexpr uint32_t kNotConnected = 2250;
inline constexpr uint32_t kNotAReparsePoint = 4390;
}  // namespace win32

// HRESULT_FROM_WIN32: 0 stays 0, any other code gets the Win32 facility 0x8007.
constexpr uint32_t hresult_from_win32(uint32_t code) {
  return code == 0 ? 0u : (0x80070000u | (code & 0xFFFFu));
}

// True when the HRESULT carries the Win32 facility (its high half is 0x8007).
constexpr bool hresult_is_win32(uint32_t hresult) {
  return (hresult >> 16) == 0x8007u;
}

// The Win32 error an errno value stands for (unlisted values: ERROR_GEN_FAILURE).
uint32_t win32_from_errno(int error_number);

// The system's message text for a Win32 code, as Windows words it; empty when the
// system has no text for it.
std::string_view win32_message_text(uint32_t code);

// "0x" and eight upper-case hexadecimal digits.
std::string format_hresult(uint32_t hresult);

// The display form of a system error: text, a blank, the HRESULT in parentheses;
// the HRESULT alone when there is no text.
std::string system_error_text(uint32_t hresult);

// The other display form, where a Win32 code is shown as the OS error it is:
// "Access is denied. (os error 5)"; "os error <code>" alone when there is no text.
std::string os_error_text(uint32_t code);

class HostError {
 public:
  // `call` names the failing host call and must have static storage ("openat2").
  static HostError from_errno(int error_number, const char* call);
  static HostError from_win32(uint32_t code, const char* call);
  static HostError from_hresult(uint32_t hresult, const char* call);

  int error_number() const { return error_number_; }  // 0 when not from errno
  const char* call() const { return call_; }
  uint32_t hresult() const { return hresult_; }
  bool is_win32() const { return hresult_is_win32(hresult_); }
  // The low half of the HRESULT: the Win32 code for a Win32 error.
  uint16_t code() const { return static_cast<uint16_t>(hresult_ & 0xFFFFu); }
  std::string message() const { return system_error_text(hresult_); }
  // The item, or a folder on the way to it, does not exist (ERROR_FILE_NOT_FOUND or
  // ERROR_PATH_NOT_FOUND), whichever host call reported it.
  bool not_found() const {
    return is_win32() && (code() == win32::kFileNotFound || code() == win32::kPathNotFound);
  }
  // The error as an OS error: "Access is denied. (os error 5)".
  std::string os_error_message() const { return os_error_text(code()); }

 private:
  HostError(int error_number, const char* call, uint32_t hresult)
      : error_number_(error_number), call_(call), hresult_(hresult) {}

  int error_number_;
  const char* call_;
  uint32_t hresult_;
};

}  // namespace tallowbee::platform
