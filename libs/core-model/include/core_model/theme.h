/*
 * Bundles a colour scheme with major and minor font families under one theme name. The default_()
 * builders are defined in color.cpp, next to the default colours.
 */
#pragma once
// The document theme: colour scheme and font scheme.
#include <string>

#include "core_model/color.h"

namespace core_model::theme {

struct FontScheme {
  std::string name;
  std::string major_latin;
  std::string minor_latin;
  std::string major_ea;
  std::string minor_ea;
  std::string major_cs;
  std::string minor_cs;

  bool operator==(const FontScheme& o) const {
    return name == o.name && major_latin == o.major_latin &&
           minor_latin == o.minor_latin && major_ea == o.major_ea &&
           minor_ea == o.minor_ea && major_cs == o.major_cs && minor_cs == o.minor_cs;
  }

  static FontScheme default_();
};

struct Theme {
  std::string name;
  color::ColorScheme colors;
  FontScheme fonts;

  // Names count too: themes with the same colours and fonts but different names are unequal.
  bool operator==(const Theme& o) const {
    return name == o.name && colors == o.colors && fonts == o.fonts;
  }

  static Theme default_();
};

}  // namespace core_model::theme
