/*
 * Holds one process-wide locale id in an atomic and answers queries from it, reading the
 * environment while the id is 0.
 */
#include "platform/ThreadLocale.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/ProcessWide.h"

namespace platform_detail {
struct TOVIRA_EXPORT LocaleSetting {
    std::atomic<uint32_t> localeId{0};
};
TOVIRA_PROCESS_WIDE(LocaleSetting, LocaleSettingInstance)
}  // namespace platform_detail

namespace {
uint32_t DesktopLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        // Just the first two characters are compared, so "ja_JP.UTF-8" gives 1041 and "C" gives
        // 1033. A non-empty LC_ALL settles the answer even when LANG is Japanese.
        return std::strncmp(value, "ja", 2) == 0 ? LOCALE_JAPANESE : LOCALE_ENGLISH_US;
    }
    return LOCALE_ENGLISH_US;
}
}  // namespace

void SetThreadLocale(uint32_t localeId) {
    platform_detail::LocaleSettingInstance().localeId = localeId;
}

uint32_t GetThreadLocale() {
    const uint32_t set = platform_detail::LocaleSettingInstance().localeId;
    return set != 0 ? set : DesktopLocale();
}
