// Build tool: writes the English wordings of a Qt Linguist translation file
// as a C++ lookup, for a program without Qt.
//
//   dirmon-ts-table IN.ts OUT.cpp FUNCTION CONTEXT...
//
// OUT.cpp defines `const char* dirmon::FUNCTION(std::string_view chinese)`:
// the English of a source text in the first of the named contexts that has
// it, or nullptr. Messages with a comment (a source that reads two ways) and
// unfinished ones are left out.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct Element {
  bool found = false;
  std::string_view attributes;  // what stands between the tag's name and ">"
  std::string_view body;        // what stands between <tag ...> and </tag>
};

// Every <tag ...>...</tag> in `xml`, in order (not nested in each other).
std::vector<Element> Elements(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag) + ">";
  std::vector<Element> found;
  size_t at = 0;
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    const size_t nameEnd = at + open.size();
    if (nameEnd >= xml.size() || (xml[nameEnd] != '>' && xml[nameEnd] != ' ')) {
      at = nameEnd;  // a longer tag name that starts the same
      continue;
    }
    const size_t headEnd = xml.find('>', nameEnd);
    const size_t stop = headEnd == std::string_view::npos ? headEnd : xml.find(close, headEnd);
    if (stop == std::string_view::npos) throw std::runtime_error("<" + std::string(tag) + "> is not closed");
    found.push_back({true, xml.substr(nameEnd, headEnd - nameEnd), xml.substr(headEnd + 1, stop - headEnd - 1)});
    at = stop + close.size();
  }
  return found;
}

// The first <tag ...>...</tag> in `xml`; not found when there is none.
Element First(std::string_view xml, std::string_view tag) {
  const std::vector<Element> all = Elements(xml, tag);
  return all.empty() ? Element{} : all.front();
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    const size_t semicolon = text.find(';', i);
    const std::string_view entity = text.substr(i + 1, semicolon - i - 1);
    if (entity == "amp") out.push_back('&');
    else if (entity == "lt") out.push_back('<');
    else if (entity == "gt") out.push_back('>');
    else if (entity == "quot") out.push_back('"');
    else if (entity == "apos") out.push_back('\'');
    else if (!entity.empty() && entity[0] == '#') {
      const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
      unsigned long code = std::stoul(std::string(entity.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10);
      if (code < 0x80) {
        out.push_back(static_cast<char>(code));
      } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      }
    } else {
      throw std::runtime_error("unknown entity &" + std::string(entity) + ";");
    }
    i = semicolon;
  }
  return out;
}

// A C++ string literal for any bytes: printable ASCII as it is, the rest as
// three-digit octal escapes (which, unlike \x, never swallow what follows).
std::string Literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' && c != '?') {
      out.push_back(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: " << argv[0] << " IN.ts OUT.cpp FUNCTION CONTEXT...\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    std::cerr << argv[0] << ": cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  std::set<std::string> seen;
  try {
    for (int wanted = 4; wanted < argc; ++wanted) {
      for (const Element& context : Elements(xml, "context")) {
        if (Unescape(First(context.body, "name").body) != argv[wanted]) continue;
        for (const Element& message : Elements(context.body, "message")) {
          const Element source = First(message.body, "source");
          const Element english = First(message.body, "translation");
          // A comment tells two readings of one source apart; "type" marks
          // a translation unfinished or no longer used.
          if (First(message.body, "comment").found || !source.found || english.body.empty() ||
              english.attributes.find("type=") != std::string_view::npos) {
            continue;
          }
          std::string key = Unescape(source.body);
          if (seen.insert(key).second) entries.emplace_back(std::move(key), Unescape(english.body));
        }
      }
    }
  } catch (const std::exception& error) {
    std::cerr << argv[0] << ": " << argv[1] << ": " << error.what() << "\n";
    return 1;
  }

  std::string out =
      "// Generated from translations/dirmon_en.ts at build time: edit the .ts file.\n"
      "#include <cstddef>\n#include <string_view>\n\nnamespace dirmon {\nnamespace {\n\n"
      "struct Wording {\n  std::string_view chinese;\n  const char* english;\n};\n\n"
      "constexpr Wording kWordings[] = {\n";
  for (const auto& [chinese, english] : entries) {
    out += "    {std::string_view(" + Literal(chinese) + ", " + std::to_string(chinese.size()) + "), " +
           Literal(english) + "},\n";
  }
  out += "    {std::string_view(), nullptr},\n};\n\n}  // namespace\n\nconst char* ";
  out += argv[3];
  out += "(std::string_view chinese) {\n"
         "  for (const Wording& wording : kWordings) {\n"
         "    if (wording.english != nullptr && wording.chinese == chinese) return wording.english;\n"
         "  }\n  return nullptr;\n}\n\n}  // namespace dirmon\n";
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out;
  return file ? 0 : 1;
}
