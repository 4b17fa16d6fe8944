// What the document feature's format handlers share: its sources split by
// route (text and RTF, PDF, ZIP and Office Open XML, compound files) and
// meet here. Private to those sources.
#pragma once

#include <expat.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "BinaryUtil.h"
#include "CommonTypes.h"
#include "CoreUtil.h"
#include "RepairReport.h"

namespace data_repair::features::document {

using binary::npos;
using Kind = DamageKind;
using Severity = FindingSeverity;
using common::AddAction;
using common::AddFinding;

ByteBuffer Bytes(const std::string& text);
bool OneOf(const std::string& token, std::initializer_list<const char*> list);
std::string InputExtension(const RepairOptions& options);
bool IsTextExtension(const std::string& ext);

// crc continues the checksum of bytes before data.
std::uint32_t Crc32(const std::uint8_t* data, std::uint64_t size, std::uint32_t crc = 0);
std::uint32_t Crc32(ByteView data, std::uint32_t crc = 0);

enum class Route { PlainText, Pdf, Rtf, Ole, Zip, None };
Route RouteOf(const std::string& ext, ByteView bytes);

std::vector<common::OutputPiece> Whole(ByteView bytes);
// Findings that are more than notes (an encrypted member, a member left
// unchecked, recoverable streams): what a repair is there to mend.
bool HasDamage(const RepairItemReport& report);

// Whether the check of a written PDF found its encrypted content unreadable
// for anyone: the encryption dictionary, or the identifier its keys are made
// from, is gone. Such an output opens with no password.
bool EncryptedContentLost(const RepairItemReport& report);

// Whether a reader opens the written PDF at all (recovery allowed); one it
// cannot judge without a password counts as opened when its trailer names a
// catalog.
bool PdfOpens(const std::string& path);

// An XML parser whose memory is held to a bound: a hostile part of one huge
// tag must not make it buffer gigabytes. With a namespace separator names
// reach the handlers as the namespace, the separator and the local name;
// without one as written.
using XmlParser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)>;
XmlParser NewXmlParser(char namespaceSeparator = 0);

// An element's name without its namespace (read with the separator "|") or
// its prefix.
std::string_view LocalName(std::string_view name);
// The value of an element's attribute as the handler got it; null when the
// element has none of that name.
const char* Attribute(const XML_Char** attributes, std::string_view name);

// Whether XML text is well-formed, as a conforming parser reads it.
bool XmlWellFormed(ByteView bytes);

} // namespace data_repair::features::document
