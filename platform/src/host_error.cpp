/*
 * Translates host failures into Windows error codes and turns such codes into readable text. An
 * errno goes through win32_from_errno to a Win32 code, which is then wrapped into the HRESULT
 * handed to HostError. The text functions work from the other end: both look up one shared message
 * table, and an empty result from it tells them to fall back to the bare number. Nothing here
 * keeps state, so the functions may be called in any order.
 */
#include "tallowbee/platform/host_error.h"

#include <cerrno>
#include <cstdio>

namespace tallowbee::platform {

// Several errno values share one code, so the mapping cannot be reversed; from_errno hands on the
// original number next to the result for that reason. On Linux EWOULDBLOCK equals EAGAIN and
// ENOTSUP equals EOPNOTSUPP, so adding either as a further label would not compile.
uint32_t win32_from_errno(int error_number) {
  switch (error_number) {
    case 0:
      return 0;
    case ENOENT:
      return win32::kFileNotFound;
    // Some leading part of the path is not a folder, so the path is at fault rather than the last
    // name.
    case ENOTDIR:
      return win32::kPathNotFound;
    case EACCES:
    case EPERM:
      return win32::kAccessDenied;
    case EBUSY:
    // The file is a program being executed, which comes closest to a file held by another process.
    case ETXTBSY:
      return win32::kSharingViolation;
    case EEXIST:
      return win32::kAlreadyExists;
    case ENOTEMPTY:
      return win32::kDirNotEmpty;
    case EROFS:
      return win32::kWriteProtect;
    case ENOSPC:
    case EDQUOT:
      return win32::kDiskFull;
    case EXDEV:
      return win32::kNotSameDevice;
    case ENAMETOOLONG:
      return win32::kFilenameExcedRange;
    case ELOOP:
      return win32::kCantResolveFilename;
    case EINVAL:
    case E2BIG:
      return win32::kInvalidParameter;
    case EBADF:
      return win32::kInvalidHandle;
    case EMFILE:
    case ENFILE:
      return win32::kTooManyOpenFiles;
    case ENOMEM:
      return win32::kNotEnoughMemory;
    case EIO:
      return win32::kIoDevice;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return win32::kNotReady;
    case ENOSYS:
    // ioctl reports ENOTTY for a request that the descriptor does not support, hence its place
    // beside ENOSYS.
    case ENOTTY:
      return win32::kInvalidFunction;
    case EOPNOTSUPP:
      return win32::kNotSupported;
    case EISDIR:
      return win32::kDirectoryNotSupported;
    case EFBIG:
      return win32::kFileTooLarge;
    case EMLINK:
      return win32::kTooManyLinks;
    case EFAULT:
      return win32::kInvalidAddress;
    case ERANGE:
      return win32::kInsufficientBuffer;
    case EAGAIN:
      return win32::kNoSystemResources;
    case EINTR:
    case ECANCELED:
      return win32::kOperationAborted;
    case ETIMEDOUT:
      return win32::kTimeout;
    case EPIPE:
      return win32::kBrokenPipe;
    case ECONNREFUSED:
      return win32::kConnectionRefused;
    // A stale handle means the file server no longer knows the file, so it is treated like a
    // dropped connection.
    case ESTALE:
    case ECONNRESET:
      return win32::kNetNameDeleted;
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return win32::kBadNetPath;
    case ENETDOWN:
    case ENETUNREACH:
      return win32::kNoNetwork;
    case ENOTCONN:
      return win32::kNotConnected;
    case ENODATA:
      return win32::kNotFound;
    // Linux file systems report damaged on-disk structures with this number.
    case EUCLEAN:
      return win32::kFileCorrupt;
    // An errno without a case still becomes an error code, so that a failure cannot pass for the 0
    // of success.
    default:
      return win32::kGenFailure;
  }
}

// Takes a plain Win32 code, not an HRESULT: 5 finds "Access is denied.", while 0x80070005 finds
// nothing. The views point at string literals, so they stay valid for the whole run of the
// program.
std::string_view win32_message_text(uint32_t code) {
  switch (code) {
    case win32::kInvalidFunction:
      return "Incorrect function.";
    case win32::kFileNotFound:
      return "The system cannot find the file specified.";
    case win32::kPathNotFound:
      return "The system cannot find the path specified.";
    case win32::kTooManyOpenFiles:
      return "The system cannot open the file.";
    case win32::kAccessDenied:
      return "Access is denied.";
    case win32::kInvalidHandle:
      return "The handle is invalid.";
    case win32::kNotEnoughMemory:
      return "Not enough memory resources are available to process this command.";
    case win32::kInvalidDrive:
      return "The system cannot find the drive specified.";
    case win32::kNotSameDevice:
      return "The system cannot move the file to a different disk drive.";
    case win32::kNoMoreFiles:
      return "There are no more files.";
    case win32::kWriteProtect:
      return "The media is write protected.";
    case win32::kNotReady:
      return "The device is not ready.";
    case win32::kGenFailure:
      return "A device attached to the system is not functioning.";
    case win32::kSharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case win32::kNotSupported:
      return "The request is not supported.";
    case win32::kBadNetPath:
      return "The network path was not found.";
    case win32::kBadNetName:
      return "The network name cannot be found.";
    case win32::kNetNameDeleted:
      return "The specified network name is no longer available.";
    case win32::kInvalidParameter:
      return "The parameter is incorrect.";
    case win32::kBrokenPipe:
      return "The pipe has been ended.";
    case win32::kOpenFailed:
      return "The system cannot open the device or file specified.";
    case win32::kSemTimeout:
      return "The semaphore timeout period has expired.";
    case win32::kDiskFull:
      return "There is not enough space on the disk.";
    case win32::kInsufficientBuffer:
      return "The data area passed to a system call is too small.";
    case win32::kInvalidName:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case win32::kDirNotEmpty:
      return "The directory is not empty.";
    case win32::kBadPathname:
      return "The specified path is invalid.";
    case win32::kBusy:
      return "The requested resource is in use.";
    case win32::kAlreadyExists:
      return "Cannot create a file when that file already exists.";
    case win32::kFilenameExcedRange:
      return "The filename or extension is too long.";
    case win32::kFileTooLarge:
      return "The file size exceeds the limit allowed and cannot be saved.";
    case win32::kPipeBusy:
      return "All pipe instances are busy.";
    case win32::kMoreData:
      return "More data is available.";
    case win32::kDirectory:
      return "The directory name is invalid.";
    case win32::kDirectoryNotSupported:
      return "An operation is not supported on a directory.";
    case win32::kInvalidAddress:
      return "Attempt to access invalid address.";
    case win32::kOperationAborted:
      return "The I/O operation has been aborted because of either a thread exit or an "
             "application request.";
    case win32::kNotifyEnumDir:
      return "A notify change request is being completed and the information is not being "
             "returned in the caller's buffer. The caller now needs to enumerate the files to "
             "find the changes.";
    case win32::kIoDevice:
      return "The request could not be performed because of an I/O device error.";
    case win32::kTooManyLinks:
      return "An attempt was made to create more links on a file than the file system supports.";
    case win32::kNotFound:
      return "Element not found.";
    case win32::kConnectionUnavail:
      return "The device is not currently connected but it is a remembered connection.";
    case win32::kNoNetOrBadPath:
      return "The network path was either typed incorrectly, does not exist, or the network "
             "provider is not currently available. Please try retyping the path or contact "
             "your network administrator.";
    case win32::kNoNetwork:
      return "The network is not present or not started.";
    case win32::kCancelled:
      return "The operation was canceled by the user.";
    case win32::kConnectionRefused:
      return "The remote computer refused the network connection.";
    case win32::kPrivilegeNotHeld:
      return "A required privilege is not held by the client.";
    case win32::kFileCorrupt:
      return "The file or directory is corrupted and unreadable.";
    case win32::kNoSystemResources:
      return "Insufficient system resources exist to complete the requested service.";
    case win32::kTimeout:
      return "This operation returned because the timeout period expired.";
    case win32::kCantResolveFilename:
      return "The name of the file cannot be resolved by the system.";
    case win32::kNotConnected:
      return "This network connection does not exist.";
    case win32::kNotAReparsePoint:
      return "The file or directory is not a reparse point.";
    // Callers test for an empty view to choose their number-only form, so a placeholder text here
    // would suppress that fallback. Code 0 ends up here too.
    default:
      return {};
  }
}

std::string format_hresult(uint32_t hresult) {
  // Two characters for "0x", eight digits and the terminating NUL make 11. A 32-bit value never
  // needs more than eight hex digits, and shorter ones are padded: 5 becomes 0x00000005.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", hresult);
  return text;
}

// For 0x80070005 the low 16 bits give 5, and the result is "Access is denied. (0x80070005)". An
// HRESULT without a message yields its hex form alone.
std::string system_error_text(uint32_t hresult) {
  // The low 16 bits are a Win32 code only in an HRESULT that wraps one; in others the same bits
  // mean something else and would pick an unrelated message.
  std::string_view text =
      hresult_is_win32(hresult) ? win32_message_text(hresult & 0xFFFFu) : std::string_view{};
  if (text.empty()) return format_hresult(hresult);
  std::string out;
  // The 13 covers what follows the message: " (", ten characters of hex text and ")".
  out.reserve(text.size() + 13);
  out.append(text).append(" (").append(format_hresult(hresult)).append(")");
  return out;
}

// The counterpart for plain Win32 codes, with the number in decimal: 5 gives "Access is denied.
// (os error 5)".
std::string os_error_text(uint32_t code) {
  const std::string number = std::to_string(code);
  std::string_view text = win32_message_text(code);
  if (text.empty()) return "os error " + number;
  std::string out(text);
  out.append(" (os error ").append(number).append(")");
  return out;
}

// EACCES, for example, becomes Win32 code 5 and then HRESULT 0x80070005, while the errno itself is
// passed on unchanged.
HostError HostError::from_errno(int error_number, const char* call) {
  return HostError(error_number, call, hresult_from_win32(win32_from_errno(error_number)));
}

// No errno exists for such an error, so 0 stands in its place.
HostError HostError::from_win32(uint32_t code, const char* call) {
  return HostError(0, call, hresult_from_win32(code));
}

// The value is passed on as it is; wrapping it as a Win32 code would lose its own facility.
HostError HostError::from_hresult(uint32_t hresult, const char* call) {
  return HostError(0, call, hresult);
}

}  // namespace tallowbee::platform
