/*
 * Compares two runs on everything but their text, so that adjacent runs with equal formatting can
 * be joined into one.
 */
#include "fmt_onenote/model.h"

namespace fmt_onenote::model {

bool Run::same_format(const Run& o) const {
  return font == o.font && link == o.link && size == o.size && color == o.color && highlight == o.highlight &&
         bold == o.bold && italic == o.italic && underline == o.underline && strikethrough == o.strikethrough &&
         superscript == o.superscript && subscript == o.subscript;
}

}  // namespace fmt_onenote::model
