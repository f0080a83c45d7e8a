// YAML documents to ordered JSON, keeping the file's own key order.
#pragma once

#include <string>

#include "util.h"

namespace quorvel::core {

// Parses YAML text; on failure returns false and sets err to the parser's message.
// An empty document yields a null value.
bool yamlToJson(const std::string& text, Json* out, std::string* err);

}  // namespace quorvel::core
