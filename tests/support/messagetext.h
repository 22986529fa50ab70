#pragma once
// Catalogue texts as tests look for them in logs and dialog records.
// Header only: include it where the framework is linked.
#include <string>

#include "framework/catalogue.h"

namespace testsupport {

inline std::string catalogue(int nummer)
{
    return CatalogueText(TInfoKoord::Construct("CLIEINST", nummer));
}

// The fixed part of a message text, before its argument.
inline std::string cataloguePrefix(int nummer)
{
    const std::string text = catalogue(nummer);
    std::string prefix = text.substr(0, text.find("%s"));
    while (!prefix.empty() && (prefix.back() == '\r' || prefix.back() == '\n'))
        prefix.pop_back();
    return prefix;
}

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace testsupport
