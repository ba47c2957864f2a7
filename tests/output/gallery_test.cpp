// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/gallery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using mirotel::host::GalleryItem;
using mirotel::host::GalleryPage;
using mirotel::host::HtmlEscape;
using mirotel::host::UrlEscapePath;
using mirotel::host::WriteGallery;

namespace {

// Checks the gallery's HTML from the characters up to the written file. Tables of input and
// expected text drive the two escaping functions, and one shared set of four sample entries feeds
// the page and file tests. The page tests search the string that GalleryPage returns, cutting it
// into single figures where a fact must belong to one entry. The file tests run WriteGallery in a
// temporary folder of their own and compare the file with GalleryPage for the same entries, so
// what holds for the string holds for the file.
struct EscapeCase {
  const char* Name;
  std::string Input;
  std::string Expected;
};

TEST(GalleryEscape, HtmlText) {
  // Valid UTF-8 passes through unchanged, while a byte that belongs to no valid sequence becomes a
  // U+FFFD of its own (EF BF BD): the overlong C0 AF gives two marks, F4 90 80 80 gives four. The
  // controls case passes its length, 9, because its text holds a NUL that would otherwise end it.
  // Its expected text is split before the b, which the hex escape would otherwise take in as a
  // digit.
  const EscapeCase cases[] = {
      {"plain", "stage1", "stage1"},
      {"markup", "<b>a & b</b>", "&lt;b&gt;a &amp; b&lt;/b&gt;"},
      {"quotes", "say \"hi\" 'x'", "say &quot;hi&quot; &#39;x&#39;"},
      {"entity stays text", "&amp;", "&amp;amp;"},
      {"japanese kept", "ロード画面 ｱｰｹｰﾄﾞ", "ロード画面 ｱｰｹｰﾄﾞ"},
      {"four-byte kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"stray continuation", "a\x80z", "a\xEF\xBF\xBDz"},
      {"shift-jis byte pair", "\x83\x8D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated sequence at end", "ab\xE3\x83", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"controls", std::string("a\0b\x1B\x7F\tc\nd", 9), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\tc\nd"},
  };
  // The case name goes into the failure message, since the strings themselves may hold bytes that
  // do not print.
  for (const EscapeCase& c : cases) EXPECT_EQ(HtmlEscape(c.Input), c.Expected) << c.Name;
}

TEST(GalleryEscape, UrlPath) {
  // Letters, digits, the four marks - . _ ~ and the separator stay; other bytes become a percent
  // sign and two upper-case hex digits. Multi-byte characters are escaped byte by byte, so ｱ (EF
  // BD B1) gives %EF%BD%B1. The colon is escaped too, or a browser could take the c: of c:x.png
  // for a scheme.
  const EscapeCase cases[] = {
      {"unreserved kept", "Az09-._~", "Az09-._~"},
      {"separators kept", "a/b/c.png", "a/b/c.png"},
      {"space", "001 stage1.png", "001%20stage1.png"},
      {"percent, ampersand, parentheses", "100% (a)&b.png", "100%25%20%28a%29%26b.png"},
      {"query and fragment marks", "a?b#c.png", "a%3Fb%23c.png"},
      {"no scheme or drive", "c:x.png", "c%3Ax.png"},
      {"quotes and markup", "\"<'>\".png", "%22%3C%27%3E%22.png"},
      {"plus, comma, semicolon, equals", "+,;=@!$*", "%2B%2C%3B%3D%40%21%24%2A"},
      {"japanese as utf-8 bytes", "ソラミツ/ｱ.png", "%E3%82%BD%E3%83%A9%E3%83%9F%E3%83%84/%EF%BD%B1.png"},
#ifdef _WIN32
      {"backslash separates", "a\\b.png", "a/b.png"},
#else
      {"backslash is a name byte", "a\\b.png", "a%5Cb.png"},
#endif
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(UrlEscapePath(c.Input), c.Expected) << c.Name;
}

std::vector<GalleryItem> SampleItems() {
  // Both folder paths begin with the same name, so a grouping that compared just the first part
  // would put all four entries under one heading.
  const std::vector<std::string> load = {"ソラミツ", "ロード画面", "ｱｰｹｰﾄﾞﾓｰﾄﾞ縦"};
  const std::vector<std::string> marks = {"ソラミツ", "記号 & <印>"};
  std::vector<GalleryItem> items(4);
  // The one entry with a composite; the others leave that path empty.
  items[0] = {1, load, "stage1", 320, 224, "direct", true, "ソラミツ/ロード画面/001 stage1.png",
              "ソラミツ/ロード画面/001 stage1 composite.png", "", ""};
  items[1] = {2, load, "<b>&\"x\"", 16, 8, "tiled", false, "a/002 100% (b)&c.png", "", "", ""};
  // A failed entry has no picture path, just an error text, here with markup characters in it.
  items[2] = {3, marks, "失敗", 64, 32, "pitched", true, "", "", "no such file <load00.chr> & more", ""};
  items[3] = {4, marks, "ok", 8, 8, "unpacked", true, "b/004 ok.png", "", "", ""};
  return items;
}

// The <figure> element of entry `index` (three digits), or empty.
std::string Figure(const std::string& page, const std::string& index) {
  // The closing quote is part of the search, so the whole id has to match and not just its
  // beginning.
  const std::size_t id = page.find("id=\"e" + index + "\"");
  if (id == std::string::npos) return {};
  // The id stands inside the element, so the search runs backwards from it to the nearest opening
  // tag and forwards to the closing one.
  const std::size_t start = page.rfind("<figure", id);
  const std::size_t end = page.find("</figure>", id);
  if (start == std::string::npos || end == std::string::npos) return {};
  // The 9 is the length of the closing tag, which is kept in the result.
  return page.substr(start, end + 9 - start);
}

// Counts matches that do not overlap, as each search starts past the last match. The text looked
// for must not be empty, or the position would stand still and the loop would not end.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(GalleryPage, GroupsByFolderInOrder) {
  const std::vector<GalleryItem> items = SampleItems();
  const std::string page = GalleryPage(items);
  // Searching backwards from position 0 can match at the very start alone, so this asks whether
  // the page begins with the doctype.
  ASSERT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);

  // One heading per run of entries in the same folder, each before its entries.
  ASSERT_EQ(Count(page, "<h2"), 2u);
  const std::size_t first_heading = page.find("<h2");
  const std::size_t second_heading = page.find("<h2", first_heading + 1);
  const std::size_t e1 = page.find("id=\"e001\""), e2 = page.find("id=\"e002\"");
  const std::size_t e3 = page.find("id=\"e003\""), e4 = page.find("id=\"e004\"");
  EXPECT_LT(first_heading, e1);
  EXPECT_LT(e1, e2);
  EXPECT_LT(e2, second_heading);
  EXPECT_LT(second_heading, e3);
  EXPECT_LT(e3, e4);
  // The heading is cut off before its closing tag, so a folder name elsewhere on the page, in a
  // link for instance, cannot satisfy the checks below.
  const std::string heading1 = page.substr(first_heading, page.find("</h2>", first_heading) - first_heading);
  const std::size_t top = heading1.find("ソラミツ"), middle = heading1.find("ロード画面");
  EXPECT_NE(top, std::string::npos);
  EXPECT_NE(middle, std::string::npos);
  EXPECT_LT(top, middle);
  EXPECT_LT(middle, heading1.find("ｱｰｹｰﾄﾞﾓｰﾄﾞ縦"));
  const std::string heading2 = page.substr(second_heading, page.find("</h2>", second_heading) - second_heading);
  EXPECT_NE(heading2.find("記号 &amp; &lt;印&gt;"), std::string::npos);
}

TEST(GalleryPage, EntriesCarryTheirFacts) {
  const std::string page = GalleryPage(SampleItems());
  const std::string one = Figure(page, "001"), two = Figure(page, "002");
  const std::string three = Figure(page, "003"), four = Figure(page, "004");
  // An empty figure would pass the later checks that something is absent, so the test stops here
  // if one was not found.
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  ASSERT_FALSE(three.empty());
  ASSERT_FALSE(four.empty());

  // Caption, index, size and kind, with the size also readable by a checker.
  EXPECT_NE(one.find(">stage1<"), std::string::npos);
  EXPECT_NE(one.find("#001"), std::string::npos);
  EXPECT_NE(one.find("320×224"), std::string::npos);
  EXPECT_NE(one.find(">direct<"), std::string::npos);
  EXPECT_NE(one.find("data-width=\"320\" data-height=\"224\""), std::string::npos);

  // The picture links to itself at full size; the composite follows it in the same entry.
  const std::string original = "ソラミツ/ロード画面/001 stage1.png";
  const std::string composite = "ソラミツ/ロード画面/001 stage1 composite.png";
  // The expected links come from UrlEscapePath, whose own results are pinned down by the table in
  // the UrlPath test.
  const std::string href = UrlEscapePath(original), composite_href = UrlEscapePath(composite);
  EXPECT_NE(one.find("<a class=\"pic\" href=\"" + href + "\"><img src=\"" + href + "\""), std::string::npos);
  EXPECT_LT(one.find("src=\"" + href + "\""), one.find("src=\"" + composite_href + "\""));
  // The first entry shows its picture and its composite, the second has no composite path and so
  // shows one image.
  EXPECT_EQ(Count(one, "<img"), 2u);
  EXPECT_EQ(Count(two, "<img"), 1u);

  // Escaped caption and link; the raw text never reaches the page.
  EXPECT_NE(two.find("&lt;b&gt;&amp;&quot;x&quot;"), std::string::npos);
  // This searches the whole page and not just the figure, so an unescaped caption in a heading or
  // an index would be found as well.
  EXPECT_EQ(page.find("<b>&"), std::string::npos);
  EXPECT_NE(two.find("href=\"a/002%20100%25%20%28b%29%26c.png\""), std::string::npos);

  // The stand-in mark is on the unmeasured entry only.
  EXPECT_NE(two.find("stand-in positions</span>"), std::string::npos);
  EXPECT_NE(two.find("class=\"item standin\""), std::string::npos);
  for (const std::string* measured : {&one, &three, &four}) {
    EXPECT_EQ(measured->find("stand-in"), std::string::npos);
  }

  // The failed entry shows its escaped error instead of a picture.
  EXPECT_NE(three.find("class=\"item failed\""), std::string::npos);
  EXPECT_NE(three.find("no such file &lt;load00.chr&gt; &amp; more"), std::string::npos);
  EXPECT_EQ(three.find("<img"), std::string::npos);
  EXPECT_EQ(four.find("failed"), std::string::npos);
  // The summary counts follow from the sample: one entry with an error text, one with the false
  // flag.
  EXPECT_NE(page.find("1 failed"), std::string::npos);
  EXPECT_NE(page.find("1 with stand-in positions"), std::string::npos);
}

TEST(GalleryPage, SelfContained) {
  const std::string page = GalleryPage(SampleItems());
  // Scripts, linked style sheets, and url( or @import inside a style would each make the page
  // depend on something besides its pictures.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);
  EXPECT_EQ(page.find("@import"), std::string::npos);
  EXPECT_NE(page.find("image-rendering: pixelated"), std::string::npos);
  // Every link and source is relative: no scheme, no root, no parent.
  std::size_t links = 0;
  // The leading space keeps longer attribute names that end in src or href, such as data-src, from
  // matching.
  for (const std::string name : {" src=\"", " href=\""}) {
    for (std::size_t at = page.find(name); at != std::string::npos; at = page.find(name, at + 1)) {
      const std::size_t begin = at + name.size();
      // The value runs to the next quote. A quote within a path cannot cut it short, because it is
      // written as %22.
      const std::string value = page.substr(begin, page.find('"', begin) - begin);
      ++links;
      EXPECT_FALSE(value.empty());
      EXPECT_NE(value.front(), '/') << value;
      // Without a colon there can be neither a scheme nor a drive letter; one in a file name
      // arrives as %3A.
      EXPECT_EQ(value.find(':'), std::string::npos) << value;
      EXPECT_EQ(value.find(' '), std::string::npos) << value;
    }
  }
  // Three entries have a picture and one of them a composite, so four images with a link and a
  // source each make 8. The bound also keeps the loop from passing by finding nothing.
  EXPECT_GE(links, 8u);  // four pictures linked and shown, plus the folder index
}

// Gives each test a new folder and removes it with its contents afterwards. The random number in
// the name keeps runs at the same time apart.
class GalleryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    dir_ = fs::temp_directory_path() / ("mirotel-gallery-" + std::to_string(seed()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string Read(const fs::path& path) {
    // Binary mode keeps line ends as they are on Windows, which the exact comparison with the page
    // string needs.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<fs::path> Names() const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }
  fs::path dir_;
};

TEST_F(GalleryFile, WritesThePageAndReplacesAnOldOne) {
  const std::vector<GalleryItem> items = SampleItems();
  {
    // The inner block closes the stream, so the old page is on disk before WriteGallery runs.
    std::ofstream old(dir_ / "index.html");
    old << "old page";
  }
  std::string error;
  ASSERT_TRUE(WriteGallery(dir_, items, error)) << error;
  EXPECT_EQ(Read(dir_ / "index.html"), GalleryPage(items));
  EXPECT_EQ(Names(), std::vector<fs::path>{"index.html"});  // no temporary left behind
}

TEST_F(GalleryFile, FailureLeavesNothingHalfWritten) {
  const std::vector<GalleryItem> items = SampleItems();
  // The page's place is taken by a folder: the rename fails, the folder and its file stay.
  fs::create_directories(dir_ / "index.html");
  {
    std::ofstream keep(dir_ / "index.html" / "keep");
    keep << "kept";
  }
  std::string error;
  EXPECT_FALSE(WriteGallery(dir_, items, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Read(dir_ / "index.html" / "keep"), "kept");
  // A temporary file left by the failed rename would show up here as a second name.
  EXPECT_EQ(Names(), std::vector<fs::path>{"index.html"});

  // The output folder is a file.
  const fs::path file = dir_ / "plain";
  {
    std::ofstream plain(file);
    plain << "x";
  }
  // Cleared so that the second failure has to set a message of its own.
  error.clear();
  EXPECT_FALSE(WriteGallery(file, items, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Read(file), "x");
}

}  // namespace
