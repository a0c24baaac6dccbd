// Strings tables ("key" = "value"; lines with escapes and comments), as a resource bundle holds
// them. A table that does not parse must say why.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/PercentEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto table = platform::parseStringsTable(text, &error);
  if (!table) {
    if (error.empty()) fuzzsupport::fail("a table that does not parse gave no reason");
    return 0;
  }
  for (const auto& [key, value] : *table) {
    if (!platform::isValidUTF8(key) || !platform::isValidUTF8(value)) {
      // Tables are UTF-8; a \u escape must not make anything else of them.
      fuzzsupport::fail("a table entry is not UTF-8");
    }
  }
  return 0;
}
