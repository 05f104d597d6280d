// Building HTML text with the escaping in one place: every text and every
// attribute's value goes through html_escaped here, whatever the caller
// holds.  The page's fixed markup goes in as string literals (markup takes
// nothing else), and only what is made safe where it is made goes in as it
// stands (embed: the page's own script and styles, gnuplot's pictures).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The text with & < > " ' as character references.
std::string html_escaped(std::string_view text);

struct HtmlAttribute {
  std::string_view name;
  std::optional<std::string> value;  // none for a boolean attribute (hidden, checked)
};

class HtmlWriter {
 public:
  // <tag name="value" ...>, the attributes in the order given.
  HtmlWriter& open(std::string_view tag, const std::vector<HtmlAttribute>& attributes = {});
  // </tag>
  HtmlWriter& close(std::string_view tag);
  // <tag ...>text</tag>
  HtmlWriter& element(std::string_view tag, std::string_view text, const std::vector<HtmlAttribute>& attributes = {});
  HtmlWriter& text(std::string_view text);

  template <std::size_t N>
  HtmlWriter& markup(const char (&literal)[N]) {
    html_.append(literal, N - 1);
    return *this;
  }

  HtmlWriter& embed(std::string_view safe_html) {
    html_ += safe_html;
    return *this;
  }

  const std::string& html() const { return html_; }

 private:
  std::string html_;
};

}  // namespace host
