#pragma once
// Value parsers shared by every Word reader (and the writer): lengths, on/off
// toggles, plain integers, and part parsing with the reader's error mapping.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "fmt_docx/error.h"
#include "fmt_ooxml/xml.h"

namespace fmt_docx::xml {

using fmt_ooxml::xml::El;

base::Result<El, Error> parse(std::string_view bytes, std::string_view part,
                              const fmt_ooxml::xml::ParseLimits& limits = {});

// A length in twips, optionally with a unit (mm, cm, in, pt, pc, pi).
std::optional<std::int32_t> parse_twips(std::string_view text);
// The on/off reading of a property element: only "0", "false", "off" are off.
bool toggle(const El& el);
// An attribute as a signed 64-bit decimal, 0 when missing or unreadable.
double num(const El& el, std::string_view attr);

// Trimmed helpers the readers share.
std::string_view trim(std::string_view s);
std::optional<std::int64_t> parse_i64_plain(std::string_view s);  // optional sign, digits
std::optional<std::uint32_t> parse_u32_plain(std::string_view s);  // optional '+', digits
std::optional<std::int32_t> parse_i32_plain(std::string_view s);
std::optional<std::uint64_t> parse_hex(std::string_view s, std::uint64_t max);
// The exact on/off values "1", "0", "true", "false", "on", "off".
std::optional<bool> strict_bool(std::string_view s);
// The u32 attribute by the package layer's parse, when present.
std::optional<std::uint32_t> attr_u32(const El& el, std::string_view key);

}  // namespace fmt_docx::xml
