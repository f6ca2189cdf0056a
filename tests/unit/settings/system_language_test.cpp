/*
 * Tests how a list of system language tags maps to one of three codes ("es", "en", "zh-CN"), and
 * which code each Language setting gives. The first tag decides; a Chinese tag of any script or
 * region gives "zh-CN", a Spanish one "es", and anything else "en".
 */
#include <gtest/gtest.h>

#include "settings/settings.hpp"

using namespace quilmark;

TEST(SystemLanguage, FirstTagDecides) {
    // Tags arrive either as a parenthesised list of quoted tags split over lines or as
    // comma-separated POSIX locales. An empty list, "C" and an upper-case "ZH" all give "en".
    const std::pair<const char*, const char*> cases[] = {
        {"(\n    \"zh-Hans-CN\",\n    \"en-CN\"\n)", "zh-CN"},
        {"zh-Hant-TW", "zh-CN"},
        {"zh_CN.UTF-8,zh_CN,zh,C", "zh-CN"},
        {"es-419", "es"},
        {"es_ES.UTF-8,es_ES,es,C", "es"},
        {"en-GB", "en"},
        {"fr-FR", "en"},
        {"ja-JP", "en"},
        {"de_DE,de,C", "en"},
        {"()", "en"},
        {"", "en"},
        {"C", "en"},
        {"ZH-Hans", "en"},
    };
    for (const auto& [tags, code] : cases) EXPECT_EQ(settings::language_from_tags(tags), code) << tags;
}

TEST(SystemLanguage, LanguageCodeOfTheSetting) {
    EXPECT_EQ(settings::language_code(Language::Es), "es");
    EXPECT_EQ(settings::language_code(Language::En), "en");
    EXPECT_EQ(settings::language_code(Language::ZhCN), "zh-CN");
    // Sistema resolves through the probed system language, which gives the same answer on every
    // call.
    std::string system = settings::language_code(Language::Sistema);
    EXPECT_TRUE(system == "es" || system == "en" || system == "zh-CN");
    EXPECT_EQ(settings::system_language(), system) << "probed once, same answer after";
}
