// The layout of a person's JSON file, read off its text, and values written to match it: the
// line end, one level of indentation, whether a blank follows each colon, and where lines begin
// and end around a value. JsonEdit.h places its splices with these.
//
// Pure functions of their arguments. Safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "VocoraMCPAccess/clientconfig/JsonTokenizer.h"

namespace vocora::access {

// A text read (JsonTokenizer.h), with the two facts of its layout that every edit follows.
struct JsonDocument {
  JsonDocument(std::string_view source, JsonValue top);

  std::string_view text;
  JsonValue root;
  std::string lineEnd;  // what the file ends its lines with: "\r\n" if any line ends so, else "\n"
  bool multiLine;       // whether the top value spans lines
};

// --- Lines: positions are offsets into `text` --------------------------------------------------

// Where the line holding `pos` begins.
std::size_t lineStart(std::string_view text, std::size_t pos);
// Where the line after the one holding `pos` begins; the text's end on its last line.
std::size_t afterLine(std::string_view text, std::size_t pos);
// The blanks and tabs that begin the line holding `pos`.
std::string indentationAt(std::string_view text, std::size_t pos);
// Whether only blanks and tabs precede `pos` on its line.
bool startsLine(std::string_view text, std::size_t pos);
// Whether only blanks, tabs and a carriage return follow `pos` on its line.
bool endsLine(std::string_view text, std::size_t pos);
// The first line end in [from, to) that is not inside a comment (at its "\r" for "\r\n"), or npos.
// [from, to) must hold only blanks, line ends and comments.
std::size_t lineEndBetween(std::string_view text, std::size_t from, std::size_t to);
// Past the blanks and tabs from `pos`, up to `limit` at the most.
std::size_t afterBlanks(std::string_view text, std::size_t pos, std::size_t limit);
// Back over the blanks and tabs before `pos`, down to `limit` at the least.
std::size_t beforeBlanks(std::string_view text, std::size_t pos, std::size_t limit);

// --- How the file writes members -------------------------------------------------------------

// One level of indentation as the file writes it: what an object's members have beyond the
// object's own line, looked for in `object` and then in the top object; two blanks if neither shows.
std::string indentUnit(const JsonDocument& doc, const JsonValue& object);

// Whether the file writes a blank after the colon of a member: as the last member of `object`
// does, or else the top object's first member; without members, whether the file spans lines.
bool spacedColons(const JsonDocument& doc, const JsonValue& object);

// How a value is to be written: on one line, with or without a blank after each colon and comma;
// or pretty-printed with `unit` per level, each line after the first starting with `lineEnd` and
// `indent`.
struct JsonStyle {
  bool oneLine = false;
  bool spaced = true;
  std::string unit = "  ";
  std::string indent;
  std::string lineEnd = "\n";
};

// `value` as text in `style`; keys in nlohmann::json's order, which is sorted.
std::string rendered(const nlohmann::json& value, const JsonStyle& style);

// The member `key`: `value` as `rendered` writes it, after its key and a colon spaced as `style`
// spaces colons.
std::string memberText(std::string_view key, const nlohmann::json& value, const JsonStyle& style);

}  // namespace vocora::access
