/*
 * Converts text between UTF-8 and UTF-16, each way in two passes: one call counts the units
 * needed, a second fills a string of exactly that size.
 */
#include "platform/windows/WideText.h"

#include <windows.h>

#include <climits>

namespace DravoPlatform {

bool WideFromUtf8(const std::string& text, std::wstring& wide)
{
    wide.clear();
    // MultiByteToWideChar fails on a length of zero, so empty text is answered here as a success.
    if (text.empty())
        return true;
    if (text.size() > size_t(INT_MAX))
        return false;
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return false;
    wide.resize(size_t(needed));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, &wide[0], needed) == needed;
}

// An empty result means empty input or a failed conversion; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromWide(const std::wstring& wide)
{
    if (wide.empty() || wide.size() > size_t(INT_MAX))
        return std::string();
    const int length = static_cast<int>(wide.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return std::string();
    std::string text(size_t(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &text[0], needed, nullptr, nullptr);
    return text;
}

} // namespace DravoPlatform
