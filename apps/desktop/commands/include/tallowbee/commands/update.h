// Wire types of the update commands: what asked for a check, and the update status that
// answers them and streams over the update progress channel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tallowbee/commands/wire.h"

namespace tallowbee::commands {

// Models an update as one tagged union, UpdateStatus, whose alternatives carry data only where a
// state has some. UpdateTrigger goes in with a check; the other three enumerations travel inside
// the status, the installer kind in Ready, the stage and reason in Failed. The variant and the
// alternatives list in its shape have to keep the same order.
enum class UpdateTrigger : std::uint8_t { Launch, Manual };

template <>
struct WireShape<UpdateTrigger> {
  static constexpr TypeInfo info{"UpdateTrigger", declared_here(kUpdateModule)};
  static constexpr auto names = std::to_array<std::string_view>({"launch", "manual"});
};

enum class UpdateInstaller : std::uint8_t { Nsis, Msi };

template <>
struct WireShape<UpdateInstaller> {
  static constexpr TypeInfo info{"UpdateInstaller", declared_here(kUpdateModule)};
  static constexpr auto names = std::to_array<std::string_view>({"nsis", "msi"});
};

enum class UpdateStage : std::uint8_t { Check, Download, Install };

template <>
struct WireShape<UpdateStage> {
  static constexpr TypeInfo info{"UpdateStage", declared_here(kUpdateModule)};
  static constexpr auto names = std::to_array<std::string_view>({"check", "download", "install"});
};

// A closed set that the page can branch on, with Other for whatever fits no named reason. Adding a
// reason means adding its name at the same position in the array below.
enum class UpdateFailureReason : std::uint8_t {
  EndpointUnreachable,
  ManifestInvalid,
  PlatformMissing,
  SignatureInvalid,
  InstallerLaunchFailed,
  Other,
};

template <>
struct WireShape<UpdateFailureReason> {
  static constexpr TypeInfo info{"UpdateFailureReason", declared_here(kUpdateModule)};
  static constexpr auto names = std::to_array<std::string_view>(
      {"endpointUnreachable", "manifestInvalid", "platformMissing", "signatureInvalid",
       "installerLaunchFailed", "other"});
};

namespace update_status {
// Has no members but must be a type of its own, since the variant tells the states apart by type.
// Two values of it compare equal.
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};

struct Checking {
  friend bool operator==(const Checking&, const Checking&) = default;
};

struct UpToDate {
  friend bool operator==(const UpToDate&, const UpToDate&) = default;
};

struct Available {
  std::string version{};
  friend bool operator==(const Available&, const Available&) = default;
};

// The total is optional so that an unknown size differs from a size of zero: 1024 bytes of an
// unknown total give {"status":"downloading","received":1024,"total":null}.
struct Downloading {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total{};  // null when the server announced no size
  friend bool operator==(const Downloading&, const Downloading&) = default;
};

// Repeats the version that Available carries, so a page that sees only this state can still show
// it.
struct Ready {
  std::string version{};
  UpdateInstaller installer = UpdateInstaller::Nsis;
  friend bool operator==(const Ready&, const Ready&) = default;
};

struct Installing {
  friend bool operator==(const Installing&, const Installing&) = default;
};

// Stage says which step stopped, reason why, and message adds free text. A failed launch reads
// "stage":"install" with "reason":"installerLaunchFailed".
struct Failed {
  UpdateStage stage = UpdateStage::Check;
  UpdateFailureReason reason = UpdateFailureReason::Other;
  std::string message{};
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace update_status

// A struct around the variant, not a bare variant, because the WireUnion concept asks for a class
// with a std::variant member called value.
struct UpdateStatus {
  using Idle = update_status::Idle;
  using Checking = update_status::Checking;
  using UpToDate = update_status::UpToDate;
  using Available = update_status::Available;
  using Downloading = update_status::Downloading;
  using Ready = update_status::Ready;
  using Installing = update_status::Installing;
  using Failed = update_status::Failed;
  // Empty braces pick the first alternative, so a default status is Idle. Putting another type
  // first would change that default.
  std::variant<Idle, Checking, UpToDate, Available, Downloading, Ready, Installing, Failed> value{};

  // Variants compare the active alternative before its content, so Available and Ready with the
  // same version are different.
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

template <>
struct WireShape<UpdateStatus> {
  using S = UpdateStatus;
  static constexpr TypeInfo info{"UpdateStatus", declared_here(kUpdateModule)};
  // The tag shares one JSON object with the alternative's members, so no alternative may have a
  // field named "status".
  static constexpr std::string_view tag = "status";
  // alternative() accepts only fields whose owner is the named type; listing a Ready member under
  // Available does not compile.
  static constexpr auto alternatives = json::FieldList{
      alternative<S::Idle>("idle"),
      alternative<S::Checking>("checking"),
      alternative<S::UpToDate>("upToDate"),
      alternative<S::Available>("available", field("version", &S::Available::version)),
      alternative<S::Downloading>("downloading", field("received", &S::Downloading::received),
                                  field("total", &S::Downloading::total)),
      alternative<S::Ready>("ready", field("version", &S::Ready::version),
                            field("installer", &S::Ready::installer)),
      alternative<S::Installing>("installing"),
      alternative<S::Failed>("failed", field("stage", &S::Failed::stage),
                             field("reason", &S::Failed::reason),
                             field("message", &S::Failed::message)),
  };
};

}  // namespace tallowbee::commands
