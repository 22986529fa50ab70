#pragma once
// The message catalogue: German texts by module and number. "%s" stands for
// the next argument, "%%" for a percent sign.
#include <string>

#include "framework/ztainfo.h"

// The raw text, or "" when the catalogue has no such entry.
std::string CatalogueText(const TInfoKoord& koord);
// Inserts the arguments in one pass: an argument's own "%s" stays literal.
std::string FormatCatalogueText(const std::string& text, const TMeldungArgs& args);
