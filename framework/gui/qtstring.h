#pragma once
// Texts below the window are UTF-8 std::strings; Qt wants QStrings.
#include <QString>
#include <string>

namespace ztaqt {

inline QString q(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string s(const QString& t)
{
    const QByteArray b = t.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

} // namespace ztaqt
