/*
 * Converts border widths and layers one set of paragraph properties over another. Properties are
 * optional, and an unset one means "not stated", so apply() lets the later layer win where it
 * states something and keeps the earlier value elsewhere. StyleSheet::resolve_paragraph() depends
 * on this when it applies a chain of styles from the base outwards, so the order of the calls
 * decides the result.
 */
#include "model_text/paragraph_properties.h"

#include <algorithm>

namespace model_text::props {

// An eighth of a point is 2.5 twips, so this is 2w / 5 rounded to nearest: 11 twips give 24 / 5 =
// 4, 12 give 26 / 5 = 5. Negative widths count as 0.
std::uint64_t BorderSide::width_eighths() const {
  const std::int64_t w = std::max<std::int64_t>(width.value, 0);
  return static_cast<std::uint64_t>((2 * w + 2) / 5);
}

Twips BorderSide::width_from_eighths(std::uint32_t eighths) {
  const std::int64_t five = 5 * static_cast<std::int64_t>(eighths);
  // Halves and rounds up: 3 eighths are 7.5 twips and become 15 - 7 = 8, which width_eighths()
  // turns back into 3. The 64-bit arithmetic keeps large input from overflowing before the clamp.
  const std::int64_t twips = five - five / 2;
  return Twips(static_cast<std::int32_t>(std::min<std::int64_t>(twips, 2147483647)));
}

// An added stop replaces the one at the same position, whatever its kind. Clear stops are
// therefore kept here, where they displace an inherited stop, and the list ends up ordered by
// position.
void merge_tabs(std::vector<TabStop>& tabs, const std::vector<TabStop>& added) {
  for (const TabStop& stop : added) {
    std::erase_if(tabs, [&](const TabStop& t) { return t.position == stop.position; });
    tabs.push_back(stop);
  }
  if (tabs.size() > 1)
    std::stable_sort(tabs.begin(), tabs.end(), [](const TabStop& a, const TabStop& b) {
      return a.position < b.position;
    });
}

namespace {

template <class T>
void take(std::optional<T>& mine, const std::optional<T>& theirs) {
  if (theirs) mine = theirs;
}

}  // namespace

void ParagraphProperties::apply(const ParagraphProperties& other) {
  take(style, other.style);
  take(alignment, other.alignment);
  take(numbering, other.numbering);
  take(outline_level, other.outline_level);
  take(section, other.section);
  take(shading, other.shading);
  take(keep_next, other.keep_next);
  take(keep_lines, other.keep_lines);
  take(widow_control, other.widow_control);
  take(suppress_line_numbers, other.suppress_line_numbers);
  take(suppress_auto_hyphens, other.suppress_auto_hyphens);
  take(page_break_before, other.page_break_before);
  take(contextual_spacing, other.contextual_spacing);

  if (other.indent) {
    if (!indent) {
      indent = other.indent;
    } else {
      take(indent->left, other.indent->left);
      take(indent->right, other.indent->right);
      // first_line and hanging are one pair: a layer that sets either
      // replaces both.
      if (other.indent->first_line || other.indent->hanging) {
        // With an inherited hanging of 360, a layer that sets first_line to 720 clears the
        // hanging; merged singly, both would remain.
        indent->first_line = other.indent->first_line;
        indent->hanging = other.indent->hanging;
      }
    }
  }
  if (other.spacing) {
    if (!spacing) {
      spacing = other.spacing;
    } else {
      take(spacing->before, other.spacing->before);
      take(spacing->after, other.spacing->after);
      take(spacing->line, other.spacing->line);
    }
  }
  if (other.borders) {
    if (!borders) {
      borders = other.borders;
    } else {
      take(borders->top, other.borders->top);
      take(borders->bottom, other.borders->bottom);
      take(borders->left, other.borders->left);
      take(borders->right, other.borders->right);
      take(borders->between, other.borders->between);
    }
  }
  merge_tabs(tabs, other.tabs);
  if (other.run) {
    if (!run) run = other.run;
    else run = run->merged_with(*other.run);
  }
}

// Tests presence, not content: an indent or run that is present but has no field set still makes
// the result false.
bool ParagraphProperties::is_empty() const {
  return !style && !alignment && !indent && !spacing && !numbering && !keep_next &&
         !keep_lines && !widow_control && !suppress_line_numbers && !suppress_auto_hyphens &&
         !page_break_before && !contextual_spacing && !outline_level && !borders &&
         !shading && tabs.empty() && !run && !section;
}

}  // namespace model_text::props
