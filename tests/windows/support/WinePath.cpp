#include "WinePath.h"

#include <algorithm>

std::wstring WindowsPath(std::wstring unixPath) {
    std::replace(unixPath.begin(), unixPath.end(), L'/', L'\\');
    return L"Z:" + unixPath;
}
