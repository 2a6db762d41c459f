#pragma once

// The service's own messages that people read: the `customMessage` of error answers and the
// texts of the store's errors that reach those answers. The settings page maps each one back to
// a translated text, so the English catalogue's `srv.` texts must stay equal to these.

#include <array>
#include <string_view>

#include "config/config.h"

namespace server::msg {

inline constexpr std::string_view kOpenFromIcon = "Open the settings from the Orvane Connect icon";
inline constexpr std::string_view kOwnPage = "Change the settings in Orvane Connect's own page";
inline constexpr std::string_view kOpenOnPC = "Open this page on this PC";
inline constexpr std::string_view kNotLinked = "That account is not linked to this device";
inline constexpr std::string_view kNoAutostart = "Starting with the computer is not available here";
// Followed by the error's own text.
inline constexpr std::string_view kSettingFailed = "The setting could not be changed: ";
inline constexpr std::string_view kNotFolder = "That is not a folder";
inline constexpr std::string_view kChooseFolder = "Choose a folder";
// The store's refusals of a share; lower case because they are errors' texts.
inline constexpr std::string_view kChooseFolderOrDrive = config::kNotFolderText;
inline constexpr std::string_view kChooseShared = "Choose a shared folder";
inline constexpr std::string_view kChooseLink = "Choose a linked account";
inline constexpr std::string_view kChooseLinkError = config::kUnknownLinkText;
inline constexpr std::string_view kNoRoot = "That shared folder is not on this device";
inline constexpr std::string_view kOutside = "That path is outside the shared folder";
inline constexpr std::string_view kNotFound = "The file or folder was not found";
inline constexpr std::string_view kExists = "A file or folder with that name already exists";
inline constexpr std::string_view kDenied = "This PC does not allow that for this file or folder";
inline constexpr std::string_view kFailed = "Orvane Connect could not do that";
inline constexpr std::string_view kBadLang = "Choose a language from the list";
inline constexpr std::string_view kViewOnly = "This folder is shared view only";
inline constexpr std::string_view kPaused = "Sharing is paused on this PC";

inline constexpr std::array kAll = {
    kOpenFromIcon, kOwnPage,      kOpenOnPC,
    kNotLinked,    kNoAutostart,  kSettingFailed,
    kNotFolder,    kChooseFolder, kChooseFolderOrDrive,
    kChooseShared, kChooseLink,   kChooseLinkError,
    kNoRoot,       kOutside,      kNotFound,
    kExists,       kDenied,       kFailed,
    kBadLang,      kViewOnly,     kPaused,
};

}  // namespace server::msg
