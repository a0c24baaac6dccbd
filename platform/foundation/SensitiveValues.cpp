/*
 * Keeps one process-wide map from a holder and slot name to a secret, under one mutex. Holding a
 * value writes or erases one entry, and releasing erases all of a holder's entries.
 * sensitiveValues copies the values out under the lock, then sorts and deduplicates them after
 * releasing it.
 */
#include "platform/foundation/SensitiveValues.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::pair<const void*, std::string>, std::string, std::less<>> values;
};

Registry& registry() {
  static Registry* shared = new Registry();  // never destroyed: console lines may come at exit
  return *shared;
}

}  // namespace

void holdSensitiveValue(const void* holder, std::string_view slot,
                        const std::optional<std::string>& value) {
  auto& r = registry();
  std::pair<const void*, std::string> key(holder, std::string(slot));
  std::lock_guard lock(r.mutex);
  // A short or absent value erases the slot, so the value it held before is dropped as well.
  if (value && value->size() >= kMinimumSensitiveLength) {
    r.values[std::move(key)] = *value;
  } else {
    r.values.erase(key);
  }
}

void releaseSensitiveValues(const void* holder) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto it = r.values.begin(); it != r.values.end();) {
    it = it->first.first == holder ? r.values.erase(it) : std::next(it);
  }
}

std::vector<std::string> sensitiveValues() {
  std::vector<std::string> out;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    out.reserve(r.values.size());
    for (const auto& [key, value] : r.values) out.push_back(value);
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    // Equal lengths fall back to text order, which puts identical values side by side for
    // std::unique below; the same token held in two slots comes out once.
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace platform
