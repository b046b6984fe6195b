// The refusals of `vocora-mcp-access` itself, and the way its sentences quote what they name.
//
// An AccessCommandError carries one complete English sentence, ready to be shown as it is; the
// command files throw it and runAccessCommand shows it. Text taken from a file or the command line
// goes into a sentence through printable or inQuotes, so nothing in it can move the terminal's
// cursor or change its colours. Pure values and functions, safe from any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace vocora::access {

// A refusal of the program's own (not of the kit), already worded as the sentence to show.
class AccessCommandError : public std::exception {
 public:
  explicit AccessCommandError(std::string sentence) : sentence_(std::move(sentence)) {}
  const char* what() const noexcept override { return sentence_.c_str(); }

  // For a refusal of a client's file (fileLeftUnchanged): what is wrong with the file ("is not
  // valid JSON (line 3, column 3)") and what to do ("repair it, or add the entry by hand"), so that
  // `status` can say them in its own words. Empty for every other refusal.
  const std::string& fileFault() const noexcept { return fileFault_; }
  const std::string& fileAdvice() const noexcept { return fileAdvice_; }

 private:
  friend AccessCommandError fileLeftUnchanged(const std::filesystem::path&, std::string_view, std::string_view);

  std::string sentence_;
  std::string fileFault_;
  std::string fileAdvice_;
};

// The sentence the error being passed in states of itself: an AccessCommandError's own, a kit
// error's description (the message of an access refusal), the kit's sentence of a failed system
// call, and for anything else a sentence that it failed unexpectedly; what a kit sentence quotes
// (a path) is made printable. Never throws.
std::string sentenceOf(const std::exception_ptr& error) noexcept;

// Text from a file or the command line, made safe to show on a terminal: ill-formed UTF-8 becomes
// U+FFFD and control characters (C0, DEL, C1) become "?".
std::string printable(std::string_view raw);
// The same in double quotes, as the program's sentences name paths and values.
std::string inQuotes(std::string_view raw);

// The refusal of an edit of a client's file: "The file "FILE" WHY, so it was left unchanged;
// ADVICE."
AccessCommandError fileLeftUnchanged(const std::filesystem::path& file, std::string_view why,
                                     std::string_view advice);

}  // namespace vocora::access
