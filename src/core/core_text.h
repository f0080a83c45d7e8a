#pragma once
// The small texts of the control channel read and written directly, without
// a JSON document in between: a reply whose members are all plain values (a
// text, a whole number, true, false, null), a delay result, a request. These
// make up nearly all of the channel's traffic while a delay test runs; each
// reader answers no value for any other shape, and the caller then reads the
// text with the full JSON reader, which also gives the error for a text that
// is not JSON. Every writer produces the same bytes as the document writer.

#include "model/control.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A reply object whose "method" is a known name, whose "id" is a text and
// "code" is 0 or -1 when present, whose "data" is a plain value and which has
// no other member; no value for anything else (a reply carrying an object or
// a list, an event, a text with escapes of the \u form, a fractional number,
// a repeated key, bytes that are not UTF-8, a text cut short).
[[nodiscard]] std::optional<ActionResult> readPlainReply(QByteArrayView utf8);

// A delay result as the core writes it: "name" and "url" texts and a whole
// "value" (or null or absent), nothing else; no value for any other shape.
[[nodiscard]] std::optional<Delay> readDelayText(std::string_view utf8);

// Appends `text` as a JSON string, byte for byte as the document writer
// writes it; false (and nothing appended) when `text` is not UTF-8.
bool appendJsonString(QByteArray &out, std::string_view text);

// The request to the core for `method` with `data` and `id`, as one JSON text.
[[nodiscard]] QByteArray writeRequest(ActionMethod method, const Json &data, const QString &id);

// The data of a delay test's request: a JSON text of the node's name, the
// core's own time limit and the test's URL.
[[nodiscard]] Json delayRequestData(const QString &proxyName, const QString &testUrl, int timeoutMs);

} // namespace qv
