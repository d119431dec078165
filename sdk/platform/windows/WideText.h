// UTF-8 (the program's text) to and from UTF-16 (Windows' wide-character
// interfaces).
#ifndef DRAVO_PLATFORM_WINDOWS_WIDETEXT_H
#define DRAVO_PLATFORM_WINDOWS_WIDETEXT_H

#include <string>

namespace DravoPlatform {

// False when text is not valid UTF-8 (nothing is replaced silently: a path
// with a replaced character would name another file).
bool WideFromUtf8(const std::string& text, std::wstring& wide);
std::string Utf8FromWide(const std::wstring& wide);

} // namespace DravoPlatform

#endif
