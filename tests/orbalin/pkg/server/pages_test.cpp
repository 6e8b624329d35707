// The template set and its "bandUnit" function, on small template sets and on the program's own.
#include "orbalin/pkg/server/pages.h"

#include <gtest/gtest.h>

#include "orbalin/pkg/server/band_unit.h"

namespace orbalin::pkg::server {
namespace {

TEST(BandUnit, ShowsBytesInTheLargestUnitThatFits) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // Anything below 1024, negatives included, shows as 0 KB. The unit is chosen from the byte count
  // before rounding: 1048575 / 1024 is 1023.999, which prints as 1024.00 KB instead of moving up
  // to MB. GB is the largest unit, so 1099511627776 bytes, 1024 times 1 GB, stays 1024.00 GB.
  for (auto c : {Case{-1, "0 KB"}, Case{0, "0 KB"}, Case{1023, "0 KB"}, Case{1024, "1.00 KB"}, Case{1536, "1.50 KB"},
                 Case{1048575, "1024.00 KB"}, Case{1048576, "1.00 MB"}, Case{5 * 1048576 + 524288, "5.50 MB"},
                 Case{1073741824, "1.00 GB"}, Case{1099511627776, "1024.00 GB"}}) {
    EXPECT_EQ(bandUnit(c.bytes), c.text) << c.bytes;
  }
}

TEST(Pages, IncludesOtherTemplatesAndRendersByName) {
  // Templates are looked up and included by file name without ".html". In sizes.html the text
  // inside a bandUnit section is rendered first and then converted, so {{n}} becomes a number
  // before the function sees it.
  const embed::File files[] = {
      {"footer.html", "</p>"},
      {"header.html", "<p>{{title}}:"},
      {"page.html", "{{> header}}{{#items}}[{{.}}]{{/items}}{{> footer}}"},
      {"sizes.html", "{{#bandUnit}}{{n}}{{/bandUnit}}|{{#bandUnit}}not a number{{/bandUnit}}"},
  };
  Pages pages(files);
  PageData data;
  data.set("title", "a<b");
  PageData items{PageData::type::list};
  items << PageData("x") << PageData("y");
  data.set("items", items);
  // The title is escaped even though it is printed by the included header, which shares the page's
  // data.
  EXPECT_EQ(pages.Render("page", data), "<p>a&lt;b:[x][y]</p>");

  PageData sizes;
  sizes.set("n", "1048576");
  // The second section holds no number and yields nothing, so the output ends at the bar.
  EXPECT_EQ(pages.Render("sizes", sizes), "1.00 MB|");

  auto unknown = pages.Render("missing", data);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no template \"missing\"");
}

TEST(Pages, ATemplateThatDoesNotParseIsAnError) {
  const embed::File files[] = {{"broken.html", "{{#open}} never closed"}};
  // Building the set succeeds even with a broken template; the error appears when that template is
  // rendered and names it.
  Pages pages(files);
  auto page = pages.Render("broken", PageData{});
  ASSERT_FALSE(page);
  EXPECT_NE(page.error().find("template \"broken\""), std::string::npos);
}

TEST(Pages, TheDashboardShowsTrafficThroughBandUnitAndTheRunStatus) {
  Pages pages(TemplateFiles());
  // The run status is passed as one of two keys, with only the matching one set, so both passes
  // are needed to cover the two branches.
  for (bool running : {true, false}) {
    PageData data;
    data.set("title", "t");
    data.set("username", "alice");
    // Byte counts go in as decimal text; the template turns them into units through bandUnit.
    data.set("up", "1073741824");
    data.set("down", "1023");
    data.set(running ? "running" : "stopped", true);
    auto page = pages.Render("dashboard", data);
    ASSERT_TRUE(page) << page.error();
    EXPECT_NE(page->find("账号: alice"), std::string::npos);
    EXPECT_NE(page->find("<a class=\"btn btn-link\" href=\"/logout\">退出登录</a>"), std::string::npos);
    EXPECT_NE(page->find("<a class=\"btn btn-link\" href=\"/report\">触发流量上报</a>"), std::string::npos);
    EXPECT_NE(page->find("<h2>流量使用</h2>"), std::string::npos);
    EXPECT_NE(page->find("上行：1.00 GB"), std::string::npos);
    EXPECT_NE(page->find("下行：0 KB"), std::string::npos);
    // Comparing with the flag checks both sides: the line must be there in its own state and
    // missing in the other.
    EXPECT_EQ(page->find("插件运行状态: 运行中 <a class=\"btn btn-link\" href=\"/toggle\">停止</a>") != std::string::npos, running);
    EXPECT_EQ(page->find("插件运行状态: 已停止 <a class=\"btn btn-link\" href=\"/toggle\">启动</a>") != std::string::npos, !running);
  }
  // This page needs no values, so empty data is enough to render it.
  auto confirm = pages.Render("confirm", PageData{});
  ASSERT_TRUE(confirm);
  EXPECT_NE(confirm->find("您的账号首次登录，一旦登录无法重新绑定设备,请再次确认!"), std::string::npos);
  EXPECT_NE(confirm->find("href=\"/confirm\">立即绑定</a>"), std::string::npos);
}

TEST(Pages, TheCommonHeadCarriesTheTitleStylesheetsAndIcon) {
  Pages pages(TemplateFiles());
  PageData data;
  data.set("title", "Orbalin 客服");
  // Only the title is set: the page must render without a remembered user name or an error
  // message.
  auto page = pages.Render("index", data);
  ASSERT_TRUE(page) << page.error();
  for (const char* part : {"<!DOCTYPE html>", "<html lang=\"en\">", "<meta charset=\"UTF-8\">",
                           "content=\"width=device-width, initial-scale=1.0, minimum-scale=1.0, maximum-scale=1.0, user-scalable=no\"",
                           "content=\"ie=edge\"", "<title>Orbalin 客服</title>", "href=\"/static/bs.css\"",
                           "href=\"/static/app.css\"", "rel=\"shortcut icon\" href=\"/static/favico.ico\"",
                           "href=\"/static/login.css\"", "<script src=\"/static/js/bg.js\"></script>", "</html>"}) {
    EXPECT_NE(page->find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace orbalin::pkg::server
