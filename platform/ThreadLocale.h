#pragma once
#include <cstdint>

// The user-interface locale, as a Windows locale identifier: 1033 English
// (United States), 1041 Japanese. The program sets it once at start from
// its LANG setting; the dialogs library picks its strings and dialogs by
// it. One value for the whole process (every thread that shows text uses
// the same language); until it is set it follows the desktop's locale.
constexpr uint32_t LOCALE_ENGLISH_US = 1033;
constexpr uint32_t LOCALE_JAPANESE = 1041;

// 0 goes back to following the desktop.
void SetThreadLocale(uint32_t localeId);
// The locale set, or the desktop's: Japanese when the first of LC_ALL,
// LC_MESSAGES and LANG that is set names a "ja" locale, English otherwise.
uint32_t GetThreadLocale();
