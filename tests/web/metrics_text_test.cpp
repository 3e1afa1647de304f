/*
 * Checks that names of any bytes come out as valid UTF-8, both alone and inside a JSON string, and
 * that the metrics text built from such names is accepted by promtool. The first test compares
 * exact bytes. The second hands the text to the real tool and is skipped where that is not
 * installed.
 */
#include "web/metrics_text.h"

#include "web/json_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace nivo {

TEST(WebText, MakesEveryNameValidUtf8)
{
    // Each byte that belongs to no valid sequence becomes one U+FFFD, written EF BF BD: the two
    // bytes of a cut character give two of them.
    const struct {
        std::string raw;
        std::string valid;
    } cases[] = {
        {"dns", "dns"},
        {"进程", "进程"},
        {"ab\xE4\xB8", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},             // a character cut at the end
        {"\xFF\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // never a lead; overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // past U+10FFFF
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validUtf8(c.raw), c.valid) << c.raw;
        EXPECT_EQ(jsonString(c.raw), "\"" + c.valid + "\"") << c.raw;
    }
}

// promtool is what a monitoring system's own tools say of a scrape.
TEST(WebText, MetricsWithAnyItemNamePassPromtool)
{
    if (std::system("command -v promtool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "promtool is not installed";
    const TrafficTotals::AdapterTotals adapters{{"veth0", {10, 20, 0}}, {"lo", {0, 0, 0}}};
    const TrafficTotals::ItemTotals items{{{"veth0", "ab\xE4\xB8"}, {1, 2, 0}},
                                          {{"veth0", "a\"b\\c\nd"}, {3, 4, 0}},
                                          {{"veth0", "进程"}, {5, 6, 0}}};
    MeterReadings meters;
    meters.cpuPercent = 12;
    const std::string text = metricsText(adapters, items, meters);
    // The tool reads the text from its standard input; pclose ends that input, waits for the tool
    // and returns its exit status, zero when it accepts the text.
    FILE* promtool = popen("promtool check metrics >/dev/null 2>&1", "w");
    ASSERT_NE(promtool, nullptr);
    std::fwrite(text.data(), 1, text.size(), promtool);
    EXPECT_EQ(pclose(promtool), 0) << text;
}

} // namespace nivo
