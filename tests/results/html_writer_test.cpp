// The page's one escaping writer: texts and attribute values escaped once,
// boolean attributes bare, fixed markup as it stands.
#include "host/results/html_writer.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HtmlWriterTest, EscapesTextsAndAttributeValuesOnce) {
  host::HtmlWriter html;
  html.open("td", {{"class", "name outcome-\"><script>"}, {"data-sort", "1&2"}})
      .text("<b>&amp;</b>")
      .close("td")
      .open("input", {{"value", "a'b"}, {"checked", std::nullopt}})
      .element("code", "x<y")
      .markup("<br>");
  EXPECT_EQ(
      html.html(),
      "<td class=\"name outcome-&quot;&gt;&lt;script&gt;\" data-sort=\"1&amp;2\">&lt;b&gt;&amp;amp;&lt;/b&gt;</td>"
      "<input value=\"a&#39;b\" checked><code>x&lt;y</code><br>");
}

}  // namespace
