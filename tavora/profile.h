#pragma once
// The browser profile of an app window: a fresh folder per launch, with the password manager
// turned off before the browser first reads it.
#include <filesystem>
#include <string_view>

#include "tavora/errors.h"

namespace tavora {

// The "Default/Preferences" text of a new profile.
extern const std::string_view Preferences;

// A new folder under the system's temporary folder whose name begins with "tavora", readable
// by this user only.
Result<std::filesystem::path> MakeProfileFolder();

// Creates `folder` when missing and writes the preferences into a profile that has none. A path
// that exists but is not a folder is left alone without error.
Result<void> profill(const std::filesystem::path& folder);

}  // namespace tavora
