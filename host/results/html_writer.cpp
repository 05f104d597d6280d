#include "host/results/html_writer.hpp"

namespace host {

std::string html_escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

HtmlWriter& HtmlWriter::open(std::string_view tag, const std::vector<HtmlAttribute>& attributes) {
  html_ += '<';
  html_ += tag;
  for (const HtmlAttribute& attribute : attributes) {
    html_ += ' ';
    html_ += attribute.name;
    if (attribute.value) html_ += "=\"" + html_escaped(*attribute.value) + '"';
  }
  html_ += '>';
  return *this;
}

HtmlWriter& HtmlWriter::close(std::string_view tag) {
  html_ += "</";
  html_ += tag;
  html_ += '>';
  return *this;
}

HtmlWriter& HtmlWriter::element(std::string_view tag, std::string_view text,
                                const std::vector<HtmlAttribute>& attributes) {
  return open(tag, attributes).text(text).close(tag);
}

HtmlWriter& HtmlWriter::text(std::string_view text) {
  html_ += html_escaped(text);
  return *this;
}

}  // namespace host
