// Wide paths to std::filesystem paths and back, the same in both trees:
// Windows takes wide paths as they are, other hosts get UTF-8.
#pragma once

#include <filesystem>
#include <string>

namespace vqmail {

std::filesystem::path ToHostPath(const std::wstring& path);
std::wstring FromHostPath(const std::filesystem::path& path);
// The separator the host's paths use.
constexpr wchar_t kPathSeparator = std::filesystem::path::preferred_separator;
// `folder` + separator + `name` (no separator doubled).
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

}  // namespace vqmail
