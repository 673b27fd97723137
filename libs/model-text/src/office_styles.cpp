// The built-in style sheet of a new document: the usual Word styles with
// the properties of a current "Office" theme document.
#include <string>

#include "model_text/style.h"

namespace model_text::style {

namespace {

using core_model::color::Color;
using core_model::color::ThemeColorSlot;
using core_model::font::FontFace;
using core_model::font::ThemeFont;
using props::BorderSide;
using props::BorderStyle;
using props::LineSpacing;
using props::Spacing;
using props::TableBorders;
using props::Twips;

Color themed(ThemeColorSlot slot, double tint) { return Color::themed(slot, tint); }

// An omitted argument leaves its field unset, so the value from the document defaults or a base
// style stays in force. That differs from 0, which is stated and overrides: spacing(std::nullopt,
// 0, 1.0) cancels the default 160 after a paragraph and its line factor, but says nothing about
// the space before.
Spacing spacing(std::optional<int> before, std::optional<int> after,
                std::optional<double> line = std::nullopt) {
  Spacing s;
  if (before) s.before = Twips(*before);
  if (after) s.after = Twips(*after);
  if (line) s.line = LineSpacing(LineSpacing::Auto{*line});
  return s;
}

props::Indent indent(std::optional<int> left, std::optional<int> right = std::nullopt) {
  props::Indent i;
  if (left) i.left = Twips(*left);
  if (right) i.right = Twips(*right);
  return i;
}

// Width is in twips, twentieths of a point, so the 10 used for the single and double lines below
// is half a point; BorderSide::width_eighths() turns it into (2 * 10 + 2) / 5 = 4 eighths. When
// space is omitted it stays unset rather than becoming 0.
BorderSide side(BorderStyle style, int width, Color color,
                std::optional<std::uint8_t> space = std::nullopt) {
  BorderSide b;
  b.style = style;
  b.width = Twips(width);
  b.color = color;
  b.space = space;
  return b;
}

// Fills the six members by position. Since they get the same value, their declaration order does
// not matter, but their number does.
TableBorders all_six(const BorderSide& b) {
  return TableBorders{b, b, b, b, b, b};
}

// The other two members of TableBorders keep their default, so a style using this states nothing
// about lines between cells.
TableBorders outer_four(const BorderSide& b) {
  TableBorders t;
  t.top = t.left = t.bottom = t.right = b;
  return t;
}

ConditionalFormat conditional(ConditionalKind kind) {
  ConditionalFormat c;
  c.kind = kind;
  return c;
}

ConditionalFormat bold_only(ConditionalKind kind) {
  ConditionalFormat c = conditional(kind);
  c.run.bold = true;
  return c;
}

ConditionalFormat band_shading(ConditionalKind kind, Color shading) {
  ConditionalFormat c = conditional(kind);
  c.cell.shading = shading;
  return c;
}

// Expects n from 1 to 9: n - 1 indexes the four tables below without a check. For n = 8 that gives
// size 1050, slot Dk1, tint 0.15 and no italic.
Style heading(int n) {
  // A zero marks a level without a size of its own. Levels 4 to 7 leave run.size unset and so keep
  // what they inherit.
  static constexpr int kSize[] = {1600, 1300, 1200, 0, 0, 0, 0, 1050, 1050};
  static constexpr ThemeColorSlot kSlot[] = {
      ThemeColorSlot::Accent1, ThemeColorSlot::Accent1, ThemeColorSlot::Accent1,
      ThemeColorSlot::Accent1, ThemeColorSlot::Accent1, ThemeColorSlot::Accent1,
      ThemeColorSlot::Accent1, ThemeColorSlot::Dk1,     ThemeColorSlot::Dk1};
  static constexpr double kTint[] = {-0.25, -0.25, -0.5, -0.25, -0.25, -0.5, -0.5, 0.15, 0.15};
  static constexpr bool kItalic[] = {false, false, false, true, false, false, true, false, true};

  // The id "Heading3" and the name "heading 3" are the two spellings that heading_digit() in
  // queries.cpp recognises, so a change of either pattern has to be matched there.
  const std::string digit = std::to_string(n);
  Style s = Style::paragraph_style("Heading" + digit, "heading " + digit);
  s.ui_priority = 9;
  s.q_format = true;
  s.unhide_when_used = n > 1;
  s.paragraph.keep_next = true;
  // Stored from zero: heading 1 holds 0 and heading 9 holds 8. Document::outline_level() adds the
  // one back.
  s.paragraph.outline_level = static_cast<std::uint8_t>(n - 1);
  // The 0 after the heading is stated on purpose of overriding the 160 in the document defaults;
  // the line factor is left to inheritance.
  s.paragraph.spacing = spacing(n == 1 ? 240 : 40, 0);
  s.run.font = FontFace(ThemeFont::MajorHAnsi);
  if (kSize[n - 1]) s.run.size = static_cast<std::uint32_t>(kSize[n - 1]);
  s.run.color = themed(kSlot[n - 1], kTint[n - 1]);
  if (kItalic[n - 1]) s.run.italic = true;
  return s;
}

// Style::paragraph_style() sets both based_on and next to "Normal". Callers that want no following
// style reset next afterwards, as header_like() and ListParagraph do.
Style paragraph(const char* id, const char* name, std::uint32_t priority) {
  Style s = Style::paragraph_style(id, name);
  s.ui_priority = priority;
  return s;
}

// Adds q_format to what Style::character() sets. Hyperlink and FootnoteReference call
// Style::character() directly and therefore do not carry the flag.
Style character(const char* id, const char* name, std::uint32_t priority) {
  Style s = Style::character(id, name, priority);
  s.q_format = true;
  return s;
}

Style header_like(const char* id, const char* name) {
  Style s = paragraph(id, name, 99);
  s.next.reset();
  s.unhide_when_used = true;
  s.paragraph.spacing = spacing(std::nullopt, 0, 1.0);
  // The centre stop lies at half the distance of the right one, 4680 of 9360 twips, which is 3.25
  // and 6.5 inches at 1440 twips to the inch. The two positions must change together to stay
  // centred.
  s.paragraph.tabs = {props::TabStop{Twips(4680), props::TabKind::Center, props::TabLeader::None},
                      props::TabStop{Twips(9360), props::TabKind::Right, props::TabLeader::None}};
  return s;
}

Style grid_table_4(int n) {
  // Picks the accent by arithmetic on the enum, so Accent1 and its successors must stay
  // consecutive in ThemeColorSlot. n = 1 gives Accent1 itself, n = 3 the slot two places further
  // on.
  const auto slot = static_cast<ThemeColorSlot>(static_cast<int>(ThemeColorSlot::Accent1) + n - 1);
  const std::string digit = std::to_string(n);
  Style s = Style::table_style("GridTable4-Accent" + digit, "Grid Table 4 Accent " + digit);
  s.ui_priority = 49;
  // The dereference is valid because Style::new_() creates the table part for StyleKind::Table. t
  // points into s, so it must not be used once s has been moved from.
  TableStyle& t = *s.table;
  t.table.borders = all_six(side(BorderStyle::Single, 10, themed(slot, 0.4)));

  ConditionalFormat first = bold_only(ConditionalKind::FirstRow);
  first.run.color = themed(ThemeColorSlot::Lt1, 0);
  first.cell.shading = themed(slot, 0);
  first.cell.borders = outer_four(side(BorderStyle::Single, 10, themed(slot, 0)));
  ConditionalFormat last = bold_only(ConditionalKind::LastRow);
  // States a top line and leaves the remaining sides unset, so the last row is set off by the
  // double line without naming its other borders.
  TableBorders top_double;
  top_double.top = side(BorderStyle::Double, 10, themed(slot, 0));
  last.cell.borders = top_double;
  // Shading is given to the first band of each direction and none to the second, which is what
  // makes rows and columns alternate.
  t.conditionals = {first,
                    last,
                    bold_only(ConditionalKind::FirstCol),
                    bold_only(ConditionalKind::LastCol),
                    band_shading(ConditionalKind::Band1Vert, themed(slot, 0.8)),
                    band_shading(ConditionalKind::Band1Horz, themed(slot, 0.8))};
  return s;
}

}  // namespace

// Builds the list in its final order: Normal, headings, the other paragraph and character styles,
// the character halves of linked styles, then table and numbering styles. Paragraph, character,
// table and numbering each get one style flagged default_. Document::effective_style() takes the
// first default of paragraph or linked kind, which is Normal here.
StyleSheet StyleSheet::office_defaults() {
  StyleSheet sheet;
  // The line factor is written in 240ths of a line: 259 / 240 is about 1.079. Styles that need
  // plain single spacing must state 1.0 themselves.
  sheet.defaults.paragraph.spacing = spacing(std::nullopt, 160, 259.0 / 240.0);
  sheet.defaults.run.font = FontFace(ThemeFont::MinorHAnsi);
  sheet.defaults.run.size = 1100;

  std::vector<Style>& out = sheet.styles;
  std::vector<Style> linked_chars;
  // Marks a paragraph style as linked and creates its character half.
  const auto link = [&](Style& s) {
    // Changes the caller's style in place and copies from it, so it has to run when the style is
    // complete and before it is moved into the sheet. Run properties set later would be missing
    // from the character half.
    s.kind = StyleKind::Linked;
    s.link = s.id + "Char";
    // The ids refer to each other, "Heading1" to "Heading1Char" and back. The stored name "heading
    // 1" is capitalised first, which gives the half the name "Heading 1 Char".
    Style c = Style::new_(s.id + "Char", title_case(s.name) + " Char", StyleKind::Character);
    // A reference by id, so it does not matter that the heading halves are made before
    // DefaultParagraphFont is added.
    c.based_on = "DefaultParagraphFont";
    c.link = s.id;
    c.custom_style = true;
    c.ui_priority = s.ui_priority;
    c.semi_hidden = s.semi_hidden;
    c.run = s.run;
    // Held back in a separate list, so that the halves end up together after the TOC styles
    // instead of next to their paragraph styles.
    linked_chars.push_back(std::move(c));
  };
  const auto add = [&](Style s, bool linked = false) {
    // Linking comes before the move, since link() still reads and alters s.
    if (linked) link(s);
    out.push_back(std::move(s));
  };

  // Uses Style::new_() because paragraph_style() would make Normal its own base and its own next
  // style.
  Style normal = Style::new_("Normal", "Normal", StyleKind::Paragraph);
  normal.default_ = true;
  normal.q_format = true;
  add(std::move(normal));

  for (int n = 1; n <= 9; ++n) add(heading(n), true);

  // Built with Style::new_() for the same reason as Normal: Style::character() would base this
  // style on itself.
  Style dpf = Style::new_("DefaultParagraphFont", "Default Paragraph Font", StyleKind::Character);
  dpf.ui_priority = 1;
  dpf.default_ = dpf.semi_hidden = dpf.unhide_when_used = true;
  add(std::move(dpf));

  // Has no based_on, so changes made to Normal do not reach it. The document defaults still do,
  // which is why the spacing is stated in full apart from the space before.
  Style no_spacing = Style::new_("NoSpacing", "No Spacing", StyleKind::Paragraph);
  no_spacing.ui_priority = 1;
  no_spacing.q_format = true;
  no_spacing.paragraph.spacing = spacing(std::nullopt, 0, 1.0);
  add(std::move(no_spacing));

  Style title = paragraph("Title", "Title", 10);
  title.q_format = true;
  title.paragraph.spacing = spacing(std::nullopt, 0, 1.0);
  title.run.font = FontFace(ThemeFont::MajorHAnsi);
  title.run.size = 2800;
  add(std::move(title), true);

  Style subtitle = paragraph("Subtitle", "Subtitle", 11);
  subtitle.q_format = true;
  subtitle.run.color = themed(ThemeColorSlot::Dk1, 0.35);
  add(std::move(subtitle), true);

  Style subtle_emphasis = character("SubtleEmphasis", "Subtle Emphasis", 19);
  subtle_emphasis.run.italic = true;
  subtle_emphasis.run.color = themed(ThemeColorSlot::Dk1, 0.25);
  add(std::move(subtle_emphasis));

  Style emphasis = character("Emphasis", "Emphasis", 20);
  emphasis.run.italic = true;
  add(std::move(emphasis));

  Style intense_emphasis = character("IntenseEmphasis", "Intense Emphasis", 21);
  intense_emphasis.run.italic = true;
  intense_emphasis.run.color = themed(ThemeColorSlot::Accent1, 0);
  add(std::move(intense_emphasis));

  Style strong = character("Strong", "Strong", 22);
  strong.run.bold = true;
  add(std::move(strong));

  Style quote = paragraph("Quote", "Quote", 29);
  quote.q_format = true;
  quote.paragraph.spacing = spacing(200, 160);
  // 864 twips is 0.6 inch, taken from both sides so that the centred text stays in the middle of
  // the column.
  quote.paragraph.indent = indent(864, 864);
  quote.paragraph.alignment = props::Alignment::Center;
  quote.run.italic = true;
  quote.run.color = themed(ThemeColorSlot::Dk1, 0.25);
  add(std::move(quote), true);

  Style intense_quote = paragraph("IntenseQuote", "Intense Quote", 30);
  intense_quote.q_format = true;
  intense_quote.paragraph.spacing = spacing(360, 360);
  intense_quote.paragraph.indent = indent(864, 864);
  intense_quote.paragraph.alignment = props::Alignment::Center;
  // Just the top and bottom lines are set, framing the quote above and below; left, right and
  // between stay unset.
  props::ParagraphBorders quote_borders;
  quote_borders.top = quote_borders.bottom =
      side(BorderStyle::Single, 10, themed(ThemeColorSlot::Accent1, 0), 10);
  intense_quote.paragraph.borders = quote_borders;
  intense_quote.run.italic = true;
  intense_quote.run.color = themed(ThemeColorSlot::Accent1, 0);
  add(std::move(intense_quote), true);

  Style subtle_reference = character("SubtleReference", "Subtle Reference", 31);
  subtle_reference.run.small_caps = true;
  subtle_reference.run.color = themed(ThemeColorSlot::Dk1, 0.35);
  add(std::move(subtle_reference));

  Style intense_reference = character("IntenseReference", "Intense Reference", 32);
  intense_reference.run.bold = true;
  intense_reference.run.small_caps = true;
  // Five twips is a quarter of a point of extra space between letters.
  intense_reference.run.spacing = Twips(5);
  intense_reference.run.color = themed(ThemeColorSlot::Accent1, 0);
  add(std::move(intense_reference));

  Style book_title = character("BookTitle", "Book Title", 33);
  book_title.run.bold = true;
  book_title.run.italic = true;
  book_title.run.spacing = Twips(5);
  add(std::move(book_title));

  Style list_paragraph = paragraph("ListParagraph", "List Paragraph", 34);
  list_paragraph.next.reset();
  list_paragraph.q_format = true;
  list_paragraph.paragraph.indent = indent(720);
  list_paragraph.paragraph.contextual_spacing = true;
  add(std::move(list_paragraph));

  Style caption = paragraph("Caption", "caption", 35);
  caption.q_format = true;
  caption.unhide_when_used = true;
  caption.paragraph.spacing = spacing(std::nullopt, 200, 1.0);
  caption.run.size = 900;
  caption.run.italic = true;
  caption.run.color = themed(ThemeColorSlot::Dk2, 0);
  add(std::move(caption));

  Style hyperlink = Style::character("Hyperlink", "Hyperlink", 99);
  hyperlink.unhide_when_used = true;
  hyperlink.run.color = themed(ThemeColorSlot::Hlink, 0);
  hyperlink.run.underline = core_model::run::Underline::Single;
  add(std::move(hyperlink));

  // Both are passed as linked, so each also gets a character half, "HeaderChar" and "FooterChar",
  // with the priority 99 copied over.
  add(header_like("Header", "header"), true);
  add(header_like("Footer", "footer"), true);

  Style footnote_text = paragraph("FootnoteText", "footnote text", 99);
  footnote_text.next.reset();
  footnote_text.semi_hidden = footnote_text.unhide_when_used = true;
  footnote_text.paragraph.spacing = spacing(std::nullopt, 0, 1.0);
  footnote_text.run.size = 1000;
  add(std::move(footnote_text), true);

  Style footnote_reference = Style::character("FootnoteReference", "footnote reference", 99);
  footnote_reference.semi_hidden = footnote_reference.unhide_when_used = true;
  footnote_reference.run.vert_align = core_model::run::VertAlign::Superscript;
  add(std::move(footnote_reference));

  for (int n = 1; n <= 3; ++n) {
    const std::string digit = std::to_string(n);
    Style toc = Style::paragraph_style("TOC" + digit, "toc " + digit);
    toc.ui_priority = 39;
    toc.unhide_when_used = toc.auto_redefine = true;
    toc.paragraph.spacing = spacing(std::nullopt, 100);
    // Each level steps in by 220 twips: TOC2 gets 220 and TOC3 gets 440. TOC1 leaves the indent
    // unset rather than storing 0.
    if (n > 1) toc.paragraph.indent = indent((n - 1) * 220);
    add(std::move(toc));
  }

  // Empties the list of 16 halves into the sheet. A linked style must be added above this loop;
  // added below it, its half would stay in linked_chars and the link would name a style that is
  // not in the sheet.
  for (auto& c : linked_chars) out.push_back(std::move(c));

  // The root that Style::table_style() names as base, so it is made with Style::new_() to avoid
  // pointing at itself. Its cell margins, 108 twips or 0.075 inch left and right, are the ones a
  // derived table style starts from.
  Style table_normal = Style::new_("TableNormal", "Normal Table", StyleKind::Table);
  table_normal.default_ = true;
  table_normal.table->table.indent = Twips(0);
  props::CellMargins margins;
  margins.top = Twips(0);
  margins.left = Twips(108);
  margins.bottom = Twips(0);
  margins.right = Twips(108);
  table_normal.table->table.cell_margins = margins;
  add(std::move(table_normal));

  Style grid = Style::table_style("TableGrid", "Table Grid");
  grid.ui_priority = 39;
  // Overrides the 160 after and the wider line factor of the document defaults, so paragraphs in
  // the cells do not add height to the rows.
  grid.paragraph.spacing = spacing(std::nullopt, 0, 1.0);
  grid.table->table.borders = all_six(side(BorderStyle::Single, 10, Color()));
  add(std::move(grid));

  Style plain = Style::table_style("PlainTable1", "Plain Table 1");
  plain.ui_priority = 41;
  plain.table->table.borders =
      all_six(side(BorderStyle::Single, 10, themed(ThemeColorSlot::Lt1, -0.25)));
  {
    ConditionalFormat last = bold_only(ConditionalKind::LastRow);
    TableBorders top_double;
    top_double.top = side(BorderStyle::Double, 10, themed(ThemeColorSlot::Lt1, -0.25));
    last.cell.borders = top_double;
    plain.table->conditionals = {
        bold_only(ConditionalKind::FirstRow), last, bold_only(ConditionalKind::FirstCol),
        bold_only(ConditionalKind::LastCol),
        band_shading(ConditionalKind::Band1Vert, themed(ThemeColorSlot::Lt1, -0.05)),
        band_shading(ConditionalKind::Band1Horz, themed(ThemeColorSlot::Lt1, -0.05))};
  }
  add(std::move(plain));

  Style list3 = Style::table_style("ListTable3", "List Table 3");
  list3.ui_priority = 48;
  {
    const BorderSide dark = side(BorderStyle::Single, 10, themed(ThemeColorSlot::Dk1, 0));
    // The table itself gets just a frame. The inner lines come from the band formats below: first
    // bands draw both of their edges, which also separates them from the second bands in between,
    // so those need no entry.
    list3.table->table.borders = outer_four(dark);
    ConditionalFormat first = bold_only(ConditionalKind::FirstRow);
    first.run.color = themed(ThemeColorSlot::Lt1, 0);
    first.cell.shading = themed(ThemeColorSlot::Dk1, 0);
    ConditionalFormat last = bold_only(ConditionalKind::LastRow);
    TableBorders top;
    top.top = dark;
    last.cell.borders = top;
    ConditionalFormat band_vert = conditional(ConditionalKind::Band1Vert);
    TableBorders vertical;
    vertical.left = vertical.right = dark;
    band_vert.cell.borders = vertical;
    ConditionalFormat band_horz = conditional(ConditionalKind::Band1Horz);
    TableBorders horizontal;
    horizontal.top = horizontal.bottom = dark;
    band_horz.cell.borders = horizontal;
    ConditionalFormat ne = conditional(ConditionalKind::NeCell);
    TableBorders no_left;
    // Nil is a stated absence of a line, unlike an unset side, which says nothing. It removes the
    // line on the inner side of each top corner cell, left for the right-hand one and right for
    // the left-hand one.
    no_left.left = side(BorderStyle::Nil, 0, Color());
    ne.cell.borders = no_left;
    ConditionalFormat nw = conditional(ConditionalKind::NwCell);
    TableBorders no_right;
    no_right.right = side(BorderStyle::Nil, 0, Color());
    nw.cell.borders = no_right;
    list3.table->conditionals = {first,     last,      bold_only(ConditionalKind::FirstCol),
                                 bold_only(ConditionalKind::LastCol), band_vert, band_horz,
                                 ne,        nw};
  }
  add(std::move(list3));

  for (int n = 1; n <= 3; ++n) add(grid_table_4(n));

  Style no_list = Style::new_("NoList", "No List", StyleKind::Numbering);
  no_list.ui_priority = 99;
  no_list.default_ = no_list.semi_hidden = no_list.unhide_when_used = true;
  add(std::move(no_list));

  return sheet;
}

}  // namespace model_text::style
