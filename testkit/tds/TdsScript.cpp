/*
 * Reads the endpoint's script line by line: Words cuts a line, and its first word decides whether
 * Parse records a setting, a login, a catalogue, content or a rule. Tables and SQL go to the
 * catalogue line last seen, so the order of lines matters there. A line that cannot be read stops
 * the parse with a std::runtime_error. Beside the parser stand the quoting of record values with
 * its reverse, the UTF-8 and UTF-16 conversions, and the normal form in which rules keep their
 * statements.
 */
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "tds/TdsEndpoint.h"

namespace dravolin::testing::tds {

namespace {

// ---- the script ---------------------------------------------------------------------------

// Splits a script line into words: "quoted" ("" inside), [bracketed] (kept with brackets), or
// runs of other characters. '#' outside quotes starts a comment.
std::vector<std::string> Words(std::string_view line, std::size_t lineNo) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const auto bad = [&](const char* why) {
    throw std::runtime_error("script line " + std::to_string(lineNo) + ": " + why);
  };
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      std::string w;
      // Starts behind the opening quote and has no end condition, because only a closing quote or
      // the error leaves it. A doubled quote stands for one: "a""b" gives a"b, and "" alone gives
      // an empty word that still counts as a word.
      for (++i;; ++i) {
        if (i >= line.size()) bad("unclosed quote");
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            w += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        w += line[i];
      }
      words.push_back(std::move(w));
    } else if (c == '[') {
      const std::size_t close = line.find(']', i);
      if (close == std::string_view::npos) bad("unclosed bracket");
      // The first ']' ends the word, so spaces inside brackets do not split it; the brackets stay
      // for Unbracket or the T-SQL to deal with.
      words.emplace_back(line.substr(i, close + 1 - i));
      i = close + 1;
    } else {
      // A bare word ends only at white space, so a '#' or a quote in its middle belongs to it: a#b
      // is one word.
      const std::size_t end = line.find_first_of(" \t\r", i);
      words.emplace_back(line.substr(i, end == std::string_view::npos ? line.size() - i : end - i));
      i = end == std::string_view::npos ? line.size() : end;
    }
  }
  return words;
}

std::string Unbracket(std::string_view name) {
  if (name.size() >= 2 &&
      ((name.front() == '[' && name.back() == ']') || (name.front() == '"' && name.back() == '"')))
    return std::string(name.substr(1, name.size() - 2));
  return std::string(name);
}

std::uint64_t Number(const std::string& w, std::size_t lineNo) {
  std::size_t used = 0;
  try {
    const unsigned long long n = std::stoull(w, &used);
    // stoull stops at the first character it cannot use, so 12x would pass as 12 without this
    // test. Such a word, one without digits and one too large all reach the same error below.
    if (used == w.size()) return n;
  } catch (const std::exception&) {
  }
  throw std::runtime_error("script line " + std::to_string(lineNo) + ": not a number: " + w);
}

// A creation date as a server shows it: "YYYY-MM-DD hh:mm:ss" with optional ".fff".
std::string CreationDate(const std::string& w, std::size_t lineNo) {
  const std::string form = "dddd-dd-dd dd:dd:dd";
  // Either 19 characters, or 23 with a '.' at index 19. A wrong length leaves ok false, which
  // keeps the loop from indexing at all.
  bool ok = w.size() == form.size() || (w.size() == form.size() + 4 && w[form.size()] == '.');
  for (std::size_t i = 0; ok && i < w.size(); ++i) {
    const char f = i < form.size() ? form[i] : i == form.size() ? '.' : 'd';
    ok = f == 'd' ? std::isdigit(static_cast<unsigned char>(w[i])) != 0 : w[i] == f;
  }
  if (!ok)
    throw std::runtime_error("script line " + std::to_string(lineNo) +
                             ": not a date of the form YYYY-MM-DD hh:mm:ss[.fff]: " + w);
  // Both forms leave with milliseconds, so 2024-01-02 03:04:05 becomes 2024-01-02 03:04:05.000.
  return w.size() == form.size() ? w + ".000" : w;
}

}  // namespace

// A value for the record file: in double quotes, with \" \\ and \xHH for control bytes.
std::string RecordQuote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Taken as unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not negative and
    // mistaken for control bytes; they pass unchanged. A line feed, 0x0A, is written as \x0A.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      static const char* hex = "0123456789ABCDEF";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Reverses RecordQuote for the value whose opening quote is at `at`. On success `at` is just past
// the closing quote, ready for what follows on the line. Without an opening quote the result is
// nullopt and `at` stays; with an unclosed value it is nullopt too, but `at` has moved to the end.
std::optional<std::string> RecordUnquote(std::string_view line, std::size_t& at) {
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::string out;
  for (++at; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      ++at;
      return out;
    }
    if (c != '\\' || at + 1 >= line.size()) {
      out += c;
      continue;
    }
    const char e = line[++at];
    // `at` is on the x here, so both digits must lie within the line; after them the loop's own
    // step moves to the next character.
    if (e == 'x' && at + 2 < line.size()) {
      out += static_cast<char>(std::stoi(std::string(line.substr(at + 1, 2)), nullptr, 16));
      at += 2;
    } else {
      out += e;
    }
  }
  return std::nullopt;
}

// ---- UTF conversions ------------------------------------------------------------------------

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate counts only with a low one right behind it. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and the extra step skips the low half.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Half a pair has no UTF-8 form, so it becomes the replacement character.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The lead byte carries the top bits and each following byte six more: U+00E9 gives 0xC0 | 3
      // and 0x80 | 0x29, that is C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // What stands when the byte cannot lead a sequence (0x80 to 0xBF, or 0xF8 and up): one
    // replacement character for one byte, so the loop always moves on.
    char32_t c = 0xFFFD;
    std::size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
      c = b & 0x07;
    }
    if (n > 1) {
      if (i + n > s.size()) {
        // A sequence cut off by the end of the text gives a replacement character for its lead
        // byte alone; the bytes after it are then read afresh.
        n = 1;
        c = 0xFFFD;
      } else {
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (s[i + k] & 0x3F);
      }
    }
    i += n;
    if (c >= 0x10000) {
      // The reverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, whose upper ten bits
      // give D83D and lower ten DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// ---- Script ---------------------------------------------------------------------------------

Script Script::Parse(std::string_view text) {
  Script script;
  script.source = text;
  std::optional<std::string> user, password;
  std::size_t lineNo = 0;
  std::size_t start = 0;
  // With <= the piece after a final line feed is read as one more, empty line, and start = end + 1
  // then passes the size and ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    ++lineNo;
    const std::string_view line = text.substr(start, end - start);
    const std::vector<std::string> w = Words(line, lineNo);
    start = end + 1;
    if (w.empty()) continue;
    const auto bad = [&](const std::string& why) {
      throw std::runtime_error("script line " + std::to_string(lineNo) + ": " + why);
    };
    // The count includes the directive itself: need(2) asks for one argument.
    const auto need = [&](std::size_t n) {
      if (w.size() < n) bad(w[0] + " needs more words");
    };
    const auto content = [&](Content c) {
      if (script.catalogs.empty()) bad(w[0] + " before any catalog line");
      script.catalogs.back().content.push_back(std::move(c));
    };
    const std::string& d = w[0];
    if (d == "user") {
      need(2);
      user = w[1];
    } else if (d == "password") {
      need(2);
      password = w[1];
    } else if (d == "login") {
      need(3);
      script.logins.push_back({w[1], w[2], w.size() > 3 ? Unbracket(w[3]) : "master"});
    } else if (d == "catalog") {
      need(2);
      Catalog c{Unbracket(w[1]), {}, ""};
      if (w.size() == 4 && w[2] == "created")
        c.created = CreationDate(w[3], lineNo);
      else if (w.size() != 2)
        bad("catalog NAME [created \"YYYY-MM-DD hh:mm:ss\"]");
      script.catalogs.push_back(std::move(c));
    } else if (d == "server-name") {
      need(2);
      script.serverName = w[1];
    } else if (d == "table") {
      // The declaration is the rest of the line, as T-SQL: cut "rows N" from its end.
      need(2);
      // Taken from the raw line, since Words would lose the quotes and spacing of the T-SQL.
      std::string declaration(line.substr(line.find("table") + 5));
      std::uint64_t rows = 0;
      // Four words are the least that can hold table, a name, rows and N. From "table T (id int)
      // rows 3" the last "rows" is found and " T (id int) " remains.
      if (w.size() >= 4 && w[w.size() - 2] == "rows") {
        rows = Number(w.back(), lineNo);
        declaration = declaration.substr(0, declaration.rfind("rows"));
      }
      content({Content::Kind::Table, declaration, rows});
    } else if (d == "sql") {
      need(2);
      content({Content::Kind::Sql, w[1], 0});
    } else if (d == "encryption") {
      need(2);
      if (w[1] == "off")
        script.encryption = Encryption::Off;
      else if (w[1] == "on")
        script.encryption = Encryption::On;
      else if (w[1] == "not-supported")
        script.encryption = Encryption::NotSupported;
      else if (w[1] == "required")
        bad("encryption is a server's setting, off, on or not-supported: a server that forces "
            "encryption is \"encryption on\"");
      else
        bad("encryption is off, on or not-supported: " + w[1]);
    } else if (d == "instance") {
      need(2);
      script.instance = w[1];
    } else if (d == "listen") {
      need(2);
      // rfind from position 0 can match only at the start, so this tests the prefix.
      if (w[1].rfind("127.", 0) != 0) bad("listen takes a loopback address (127.x.y.z): " + w[1]);
      script.address = w[1];
    } else if (d == "stall-login") {
      script.stallLogin = true;
    } else if (d == "idle-timeout") {
      need(2);
      script.idleTimeout = std::chrono::seconds(Number(w[1], lineNo));
    } else if (d == "delay") {
      need(2);
      script.delay = std::chrono::milliseconds(Number(w[1], lineNo));
    } else if (d == "browser-wait") {
      need(2);
      script.browserWait = std::chrono::seconds(Number(w[1], lineNo));
    } else if (d == "fail") {
      need(5);
      // Stored in normal form, so a script may write the statement in any letter case and with a
      // closing ';'.
      Rule r{NormalStatement(w[1]), Action::Fail, {}};
      r.error.number = static_cast<std::int32_t>(Number(w[2], lineNo));
      r.error.severity = static_cast<std::uint8_t>(Number(w[3], lineNo));
      r.error.text = w[4];
      script.rules.push_back(std::move(r));
    } else if (d == "drop") {
      need(2);
      script.rules.push_back(Rule{NormalStatement(w[1]), Action::Drop, {}});
    } else if (d == "stall") {
      need(2);
      script.rules.push_back(Rule{NormalStatement(w[1]), Action::Stall, {}});
    } else {
      bad("unknown directive " + d);
    }
  }
  // Checked after the last line because the two may come in either order and far apart. A repeated
  // user or password replaces the earlier one, and the pair adds a single login behind those of
  // the login lines.
  if (user || password) {
    if (!user || !password)
      throw std::runtime_error("script: user and password go together (or use login)");
    script.logins.push_back({*user, *password, "master"});
  }
  return script;
}

std::string NormalStatement(std::string_view statement) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  // Spaces and semicolons are taken off the end in any mixture: " SELECT 1 ; ; " becomes "select
  // 1". Text made only of them becomes empty.
  std::size_t b = 0, e = statement.size();
  while (b < e && space(statement[b])) ++b;
  while (e > b && (space(statement[e - 1]) || statement[e - 1] == ';')) --e;
  std::string s(statement.substr(b, e - b));
  // Folds the whole statement, string literals included, so 'ABC' and 'abc' come out alike.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace dravolin::testing::tds
