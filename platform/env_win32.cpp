#include "platform/env.h"

#include "platform/win32_p.h"

namespace platform {

// The process environment itself (not the C runtime's copy of it in the
// ANSI code page), so that names with umlauts come through whole.
std::optional<std::string> getEnv(const std::string& name)
{
    const std::wstring wname = win32::widen(name);
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0)
        return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return win32::narrow(value);
}

std::string userStateFolder()
{
    // Never a folder that every user may write (the temporary folder may
    // be one): without it, there is none.
    if (auto v = getEnv("LOCALAPPDATA"); v && !v->empty())
        return *v;
    return {};
}

} // namespace platform
