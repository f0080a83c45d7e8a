#pragma once
// The text the proxy core reads: a configuration map written as block-style
// YAML, and the digest that tells the set-up whether anything changed.
//
// Texts are written plain wherever a YAML reader (1.2 core schema, and the
// 1.1 forms older readers still resolve) reads them back as the same text,
// and in double quotes otherwise. Equal maps in equal key order always give
// equal text.

#include "model/json.h"

#include <QCoro/QCoroTask>

#include <string>

namespace qv {

// The largest configuration text the writer produces: four times the
// largest profile a download accepts, room for everything the settings add.
inline constexpr size_t kMaxConfigTextBytes = size_t(64) << 20;

// Writes a configuration map. Holds no state between calls; one shared
// instance serves the whole process and any thread may use it.
class CoreYamlEncoder {
public:
    static const CoreYamlEncoder &instance();

    // The whole document, lines joined with "\n", ending in one "\n".
    // Maps and lists nested below 32 levels are written in flow style on
    // one line. Fails with AppError "config_too_deep" beyond kMaxJsonDepth
    // levels and "config_too_large" beyond kMaxConfigTextBytes.
    [[nodiscard]] std::string encode(const Json &root) const;
    [[nodiscard]] QString encodeText(const Json &root) const;

    // One scalar text as it appears in the document: plain or double-quoted.
    [[nodiscard]] static std::string scalarText(std::string_view text);
    // Whether a reader would take the plain text for something other than
    // this very text (a keyword, a number, an indicator, a comment...).
    [[nodiscard]] static bool needsQuotes(std::string_view text);
};

// MD5 of the text's UTF-8 bytes as 32 lowercase hexadecimal digits; also
// the storage name of a downloaded provider file.
[[nodiscard]] QString configDigest(const QString &text);
[[nodiscard]] QString configDigest(const std::string &utf8);

} // namespace qv
