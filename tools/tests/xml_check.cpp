#include "tools/tests/xml_check.h"

#include <cctype>
#include <vector>

namespace tapline::host {

namespace {

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
}

std::string_view name_at(std::string_view xml, std::size_t& at) {
  std::size_t start = at;
  while (at < xml.size() && is_name_char(xml[at])) ++at;
  return xml.substr(start, at - start);
}

void skip_space(std::string_view xml, std::size_t& at) {
  while (at < xml.size() && std::isspace(static_cast<unsigned char>(xml[at]))) ++at;
}

bool entities_ok(std::string_view text) {
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    std::size_t end = text.find(';', at);
    if (end == std::string_view::npos || end - at < 3 || end - at > 6) return false;
  }
  return text.find('<') == std::string_view::npos;
}

// Reads the attributes of a start tag up to '>' or "/>"; false when malformed.
bool attributes_ok(std::string_view xml, std::size_t& at, bool& self_closing) {
  for (;;) {
    skip_space(xml, at);
    if (at >= xml.size()) return false;
    if (xml.substr(at, 2) == "/>") {
      self_closing = true;
      at += 2;
      return true;
    }
    if (xml[at] == '>') {
      ++at;
      return true;
    }
    if (name_at(xml, at).empty() || at >= xml.size() || xml[at] != '=') return false;
    char quote = xml[++at];
    if (quote != '"' && quote != '\'') return false;
    std::size_t end = xml.find(quote, at + 1);
    if (end == std::string_view::npos || !entities_ok(xml.substr(at + 1, end - at - 1))) return false;
    at = end + 1;
  }
}

}  // namespace

std::string xml_problem(std::string_view xml) {
  std::vector<std::string> open;
  int roots = 0;
  std::size_t at = 0;
  if (xml.substr(0, 5) == "<?xml") at = xml.find("?>") + 2;
  while (at < xml.size()) {
    std::size_t tag = xml.find('<', at);
    std::string_view text = xml.substr(at, tag == std::string_view::npos ? std::string_view::npos : tag - at);
    if (!entities_ok(text)) return "bad text before offset " + std::to_string(tag);
    if (open.empty() && text.find_first_not_of(" \t\r\n") != std::string_view::npos)
      return "text outside the root";
    if (tag == std::string_view::npos) break;
    at = tag + 1;
    if (at < xml.size() && xml[at] == '/') {
      ++at;
      std::string_view name = name_at(xml, at);
      skip_space(xml, at);
      if (open.empty() || open.back() != name || at >= xml.size() || xml[at] != '>')
        return "unexpected </" + std::string(name) + "> at offset " + std::to_string(tag);
      open.pop_back();
      ++at;
      continue;
    }
    std::string_view name = name_at(xml, at);
    bool self_closing = false;
    if (name.empty() || !attributes_ok(xml, at, self_closing))
      return "bad tag at offset " + std::to_string(tag);
    if (open.empty() && ++roots > 1) return "more than one root element";
    if (!self_closing) open.emplace_back(name);
  }
  if (!open.empty()) return "<" + open.back() + "> is never closed";
  return roots == 1 ? "" : "no root element";
}

}  // namespace tapline::host
