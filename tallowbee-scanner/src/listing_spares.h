// What a thread's listings are done with, kept for its next listing: the entry names, which
// travel from the host's record to the walker's path text and are mostly too long to live
// inside their string, and the entry list of a buffer. Without them every entry and every
// buffer of a scan would cost allocations.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tallowbee/scanner/windows_fs.h"

namespace tallowbee::scanner::detail {

class NamePool {
 public:
  // A name holding `text`, in the room of one given back when there is one.
  static std::string take(std::string_view text) {
    std::vector<std::string>& names = spare();
    if (names.empty()) return std::string(text);
    std::string name = std::move(names.back());
    names.pop_back();
    name.assign(text);
    return name;
  }

  static void give_back(std::string&& name) {
    std::vector<std::string>& names = spare();
    if (names.size() < kKept && name.capacity() > kShortName) names.push_back(std::move(name));
  }

 private:
  // Enough for the largest listing buffer; names short enough to live in their string
  // have no room worth keeping.
  static constexpr std::size_t kKept = 4096;
  static constexpr std::size_t kShortName = 15;

  static std::vector<std::string>& spare() {
    thread_local std::vector<std::string> names;
    return names;
  }
};

// The entry list of one buffer, handed back once its entries are taken.
class EntryListPool {
 public:
  static std::vector<DirectoryEntry> take() { return std::move(spare()); }

  // Its names go back to the NamePool.
  static void give_back(std::vector<DirectoryEntry>&& entries) {
    for (DirectoryEntry& entry : entries) NamePool::give_back(std::move(entry.name));
    entries.clear();
    std::vector<DirectoryEntry>& kept = spare();
    if (entries.capacity() > kept.capacity()) kept = std::move(entries);
  }

 private:
  static std::vector<DirectoryEntry>& spare() {
    thread_local std::vector<DirectoryEntry> entries;
    return entries;
  }
};

}  // namespace tallowbee::scanner::detail
