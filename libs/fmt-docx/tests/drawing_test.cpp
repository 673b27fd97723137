// Drawings: pictures, anchors, shapes, text boxes, groups.
#include <gtest/gtest.h>

#include <string>

#include "fmt_docx/drawing.h"
#include "fmt_docx/xml.h"
#include "helpers.h"

namespace fmt_docx::test {
namespace {

namespace mi = model_text::inline_;
namespace md = model_text::drawing;

// Builds one paragraph holding one drawing. The container is inline or anchor, attrs go on that
// element, and extra sits between the extent and docPr, where the anchor tests put positions and
// wrapping. The extent is 914400 by 457200 EMU, or 1 by 0.5 inch, and the group test scales to it.
std::string drawing(const std::string& container, const std::string& graphic, const std::string& attrs = "",
                    const std::string& extra = "") {
  return "<w:p><w:r><w:drawing><wp:" + container + " " + attrs + "><wp:extent cx=\"914400\" cy=\"457200\"/>" + extra +
         "<wp:docPr id=\"1\" name=\"Pic\" descr=\"alt\"/><a:graphic><a:graphicData>" + graphic +
         "</a:graphicData></a:graphic></wp:" + container + "></w:drawing></w:r></w:p>";
}

// Carries two recolour effects at once, grayscl and biLevel. The picture test expects BlackWhite,
// so the biLevel must win.
std::string pic(const char* rid) {
  return std::string("<pic:pic><pic:blipFill><a:blip r:embed=\"") + rid +
         "\"><a:grayscl/><a:biLevel/></a:blip></pic:blipFill></pic:pic>";
}

// The bytes are plain letters and not a real PNG, as the tests only need contents that are equal
// or different.
Related image(const char* target, const char* bytes) { return {"image", target, "image/png", bytes}; }

// Media are shared by content and not by part name: rId1 is used twice and rId2 names another part
// with the same bytes, yet all three pictures get media item 1. The chart and the picture whose
// part is absent leave empty paragraphs and one warning each.
TEST(Drawings, PicturesShareMedia) {
  Spec s;
  s.body = drawing("inline", pic("rId1")) + drawing("inline", pic("rId1")) + drawing("inline", pic("rId2")) +
           drawing("inline", "<c:chart xmlns:c=\"c\"/>") + drawing("inline", pic("rId3"));
  s.related = {image("media/a.png", "AAAA"), image("media/b.png", "AAAA"),
               {"image", "media/gone.png", "", "", false, true}};
  auto r = read_ok(s);
  EXPECT_EQ(describe(r.document.body), "P:img(1)\nP:img(1)\nP:img(1)\nP:\nP:");
  const auto* img = r.document.body[0].paragraph()->content[0].get<mi::Image>();
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width.value, 914400);
  EXPECT_EQ(img->name, "Pic");
  EXPECT_EQ(img->description, "alt");
  EXPECT_EQ(img->format.recolor, md::PictureRecolor::BlackWhite);
  EXPECT_EQ(r.document.media.items().size(), 1u);
  EXPECT_EQ(joined(r.lines),
            "drawing objects other than pictures dropped\nimage part /word/media/gone.png missing; dropped\n");
}

// The first anchor mixes conflicting and out of range values, the second has an unknown reference
// frame. Both must stay anchored, with each value replaced by a usable one.
TEST(Drawings, Anchors) {
  Spec s;
  s.body = drawing("anchor", pic("rId1"), "behindDoc=\"1\" distL=\"-5\"",
                   "<wp:positionH relativeFrom=\"rightMargin\"><wp:align>outside</wp:align></wp:positionH>"
                   "<wp:positionV><wp:posOffset>100</wp:posOffset></wp:positionV><wp:wrapSquare wrapText=\"left\"/>") +
           drawing("anchor", pic("rId1"), "behindDoc=\"1\"",
                   "<wp:positionH relativeFrom=\"sideways\"><wp:posOffset>7</wp:posOffset></wp:positionH><wp:wrapNone/>");
  s.related = {image("media/a.png", "A")};
  auto r = read_ok(s);
  const auto* a = r.document.body[0].paragraph()->content[0].get<mi::Image>();
  ASSERT_TRUE(a && a->anchor);
  EXPECT_EQ(a->anchor->h_relative, mi::HRelative::RightMargin);
  // The mirrored alignment outside is read as Right, with no warning.
  EXPECT_EQ(a->anchor->horizontal, mi::Placement<mi::HAlignPos>(mi::Placement<mi::HAlignPos>::Align{mi::HAlignPos::Right}));
  // The vertical position has no relativeFrom, so this is the default.
  EXPECT_EQ(a->anchor->v_relative, mi::VRelative::Paragraph);
  // A real wrap mode beats behindDoc, and the flag is reported as dropped. With wrapNone, as on
  // the second image, the same flag gives BehindText.
  EXPECT_EQ(a->anchor->wrap, mi::WrapMode::Square);
  EXPECT_EQ(a->anchor->wrap_side, mi::WrapSide::Left);
  // A negative distance of -5 is raised to 0.
  EXPECT_EQ(a->anchor->dist_left.value, 0);
  const auto* b = r.document.body[1].paragraph()->content[0].get<mi::Image>();
  ASSERT_TRUE(b && b->anchor);
  EXPECT_EQ(b->anchor->wrap, mi::WrapMode::BehindText);
  EXPECT_EQ(b->anchor->h_relative, mi::HRelative::Margin);
  EXPECT_EQ(joined(r.lines),
            "floating image: behind-text flag on a wrapping image dropped\n"
            "floating image: horizontal position relative to sideways read as relative to the margin\n");
}

// Covers a text box with content that may not nest, a group that is scaled, and an empty group.
// The plain paragraph between them checks that reading goes on normally after a box.
TEST(Drawings, TextBoxAndGroup) {
  Spec s;
  std::string box = "<wps:wsp><wps:cNvSpPr txBox=\"1\"/><wps:spPr><a:prstGeom prst=\"roundRect\"><a:avLst><a:gd "
                    "name=\"adj\" fmla=\"val 50000\"/><a:gd name=\"x\" fmla=\"pin 0 1 2\"/></a:avLst></a:prstGeom>"
                    "</wps:spPr><wps:txbx><w:txbxContent><w:p><w:r><w:t>inside</w:t></w:r></w:p>" +
                    drawing("inline", pic("rId1")) +
                    "<w:bookmarkEnd w:id=\"5\"/></w:txbxContent></wps:txbx><wps:bodyPr anchor=\"ctr\" lIns=\"0\"/></wps:wsp>";
  // The lambda is called on the spot with x = 2000000 and a width of 0, so the member sits halfway
  // across the child frame and has no width of its own.
  std::string member = [](const char* x, const char* cx) {
    return std::string("<wps:wsp><wps:spPr><a:xfrm><a:off x=\"") + x + "\" y=\"0\"/><a:ext cx=\"" + cx +
           "\" cy=\"2000000\"/></a:xfrm></wps:spPr></wps:wsp>";
  }("2000000", "0");
  std::string group = "<wpg:wgp><wpg:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"2000000\" cy=\"1000000\"/>"
                      "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"4000000\" cy=\"2000000\"/></a:xfrm></wpg:grpSpPr>" +
                      member + "</wpg:wgp>";
  s.body = drawing("inline", box) + "<w:p><w:r><w:t>after</w:t></w:r></w:p>" + drawing("inline", group) +
           drawing("inline", "<wpg:wgp/>");
  s.related = {image("media/a.png", "A")};
  auto r = read_ok(s);
  const md::Drawing* d = r.document.body[0].paragraph()->content[0].drawing();
  ASSERT_TRUE(d && d->text);
  EXPECT_EQ(d->kind, md::DrawingKind::TextBox);
  EXPECT_EQ(d->geometry, "roundRect");
  EXPECT_EQ(d->adjust.at("adj"), 50000);
  // Only adjustments of the form "val N" are kept. The pin formula is not a constant, so x gets no
  // entry.
  EXPECT_EQ(d->adjust.count("x"), 0u);
  EXPECT_EQ(d->text->anchor, md::TextAnchor::Center);
  // An explicit inset of 0 must survive as 0.
  EXPECT_EQ(d->text->inset_left.value, 0);
  // The picture inside the box is dropped but its paragraph stays, and the bookmark end that stood
  // between paragraphs is kept inside one.
  EXPECT_EQ(describe(d->text->blocks), "P:'inside'\nP:be(5)");
  EXPECT_EQ(describe_inlines(r.document.body[1].paragraph()->content), "'after'");
  const md::Drawing* g = r.document.body[2].paragraph()->content[0].drawing();
  ASSERT_TRUE(g);
  ASSERT_EQ(g->children.size(), 1u);
  // Members map from the child frame (4000000 wide) onto the drawing's 914400.
  EXPECT_EQ(g->children[0].x.value, 457200);
  // A scaled width of 0 is raised to 1.
  EXPECT_EQ(g->children[0].width.value, 1);
  // The height is 2000000 * 457200 / 2000000 = 457200.
  EXPECT_EQ(g->children[0].height.value, 457200);
  EXPECT_EQ(joined(r.lines), "drawing objects inside text boxes dropped\ngrouped drawing objects dropped\n");
}

// Calls the format readers directly on small elements, without building a package.
TEST(DrawingFormat, Readers) {
  auto el = [](const std::string& x) {
    return *xml::parse(std::string("<pic:pic ") + kW + ">" + x + "</pic:pic>", "/t.xml");
  };
  // Each setting here amounts to nothing: a geometry without a preset name, a line with no fill
  // and a soft edge of radius 0 must all read as absent. The bright and contrast pair becomes the
  // Washout recolour, so brightness stays 0 and the effect is not applied twice.
  auto f = drawing::read_picture_format(
      el("<pic:blipFill><a:blip><a:lum bright=\"70000\" contrast=\"-70000\"/></a:blip></pic:blipFill>"
         "<pic:spPr><a:prstGeom/><a:ln><a:noFill/></a:ln><a:effectLst><a:softEdge rad=\"0\"/></a:effectLst></pic:spPr>"));
  EXPECT_EQ(f.recolor, md::PictureRecolor::Washout);
  EXPECT_EQ(f.brightness, 0);
  EXPECT_FALSE(f.geometry);
  EXPECT_FALSE(f.outline);
  EXPECT_FALSE(f.soft_edge);
  auto g = drawing::read_picture_format(
      el("<pic:blipFill><a:blip><a:lum bright=\"250000\"/></a:blip></pic:blipFill>"
         "<pic:spPr><a:ln w=\"12700\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></a:ln></pic:spPr>"));
  // 250000 is cut to the upper bound of 100000.
  EXPECT_EQ(g.brightness, 100000);
  ASSERT_TRUE(g.outline);
  EXPECT_EQ(g.outline->width.value, 12700);
  // A gradient whose one stop is a scheme colour yields no fill here.
  auto grad = el("<a:gradFill><a:gsLst><a:gs><a:schemeClr val=\"accent1\"/></a:gs></a:gsLst></a:gradFill>");
  EXPECT_EQ(drawing::read_fill(grad).kind, drawing::Fill::Kind::None);
  auto style = el("<a:fontRef idx=\"minor\"/>");
  // The index may be a word: minor reads as 1.
  EXPECT_EQ(drawing::style_ref(&style, "fontRef").idx, 1u);
  auto cust = *xml::parse("<a:custGeom xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:pathLst>"
                          "<a:path w=\"2\"><a:moveTo><a:pt x=\"0\" y=\"1\"/></a:moveTo></a:path></a:pathLst></a:custGeom>",
                          "/t.xml");
  // The element comes back with its prefixes, order and empty tags, but without the xmlns:a
  // declaration, so whoever embeds this text must declare the prefix.
  EXPECT_EQ(drawing::el_to_xml(cust),
            "<a:custGeom><a:pathLst><a:path w=\"2\"><a:moveTo><a:pt x=\"0\" y=\"1\"/></a:moveTo></a:path></a:pathLst>"
            "</a:custGeom>");
}

}  // namespace
}  // namespace fmt_docx::test
